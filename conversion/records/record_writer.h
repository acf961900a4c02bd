// Records out, cell by cell from the readings. As CSV: cells joined by
// commas, quoted where needed, CR LF after each record, transcoded when the
// output's encoding is not the source's, and (when asked) an apostrophe before
// a cell that a spreadsheet would run as a formula. Or as cells in UTF-8 for a
// RecordSink (vemaru/records.h): JSON, a workbook.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vemaru/conversion.h"
#include "vemaru/records.h"

namespace vemaru::detail {

// What goes between the non-empty pieces of a cell, in the source encoding.
struct Joiner {
  std::string text;
  // Nothing where both neighbours are of the scripts that wrap within words
  // (first_char_is_unspaced).
  bool none_between_wide = false;
};

// Returns what joins the pieces of a cell for the options, in the source's
// encoding: options.join, or else nothing in the format reading and an LF (none
// between wide characters) in the grid reading. Throws std::invalid_argument
// for a joiner that code page 932 lacks.
std::optional<Joiner> joiner_for(Encoding source, const Options& options);

// Why a cell could not be written.
struct CellError {
  Failure failure;        // unmappable or invalid_sequence
  std::size_t piece = 0;  // index of the piece that holds the character
  std::string detail;     // the character or bytes
};

// Buffers records and hands them to the sink in large blocks, or each record
// to a RecordSink.
class RecordWriter {
 public:
  // Writes the cells in target; escape_formulas puts an apostrophe before a
  // cell that starts_formula() takes for a formula.
  RecordWriter(Sink& sink, Encoding source, Encoding target, bool escape_formulas = false);
  // Hands each record to cells, in UTF-8. Cells go out as their bytes stand
  // (transcodes() is false), so the readings tell the lines with bytes that are
  // no character; here such bytes become U+FFFD.
  RecordWriter(RecordSink& cells, Encoding source);

  // Writes the byte-order mark of UTF-8.
  void write_bom();
  // Starts a record, read from source line line on.
  void begin_record(std::uint64_t line = 0) {
    if (cells_ != nullptr || (!table_open_ && tables_ != nullptr)) return open_record(line);
    record_start_ = buffer_.size();
    first_cell_ = true;
  }
  // Writes one cell, the concatenation of pieces, with joiner (when given)
  // between those that are not empty; not the first: after a comma. Quotes it
  // when it must be, which only a special cell (one whose pieces hold ',' or
  // '"', as scan_lines() marks lines, or with such a joiner) might, and escapes
  // a formula when asked.
  std::optional<CellError> write_cell(const std::string_view* pieces, std::size_t count,
                                      bool special = true, const Joiner* joiner = nullptr);
  // Writes one cell of pieces as their bytes stand, without a joiner and not
  // transcoded; quoted (its quotes doubled) when asked; after a comma unless
  // first; a formula escaped when asked.
  void write_plain_cell(const std::string_view* pieces, std::size_t count, bool quoted) {
    if (cells_) return add_cell(pieces, count);
    if (!first_cell_) buffer_.push_back(',');
    first_cell_ = false;
    if (!quoted) {
      if (escape_formulas_) escape_formula(pieces, count);
      for (std::size_t i = 0; i < count; ++i) buffer_.append(pieces[i]);
      return;
    }
    buffer_.push_back('"');
    if (escape_formulas_) escape_formula(pieces, count);
    for (std::size_t i = 0; i < count; ++i) append_piece(pieces[i], true);
    buffer_.push_back('"');
  }
  // Returns room in the record for bytes bytes written as they stand, and 64
  // more that wide stores may overwrite; commit() says where they end.
  char* room(std::size_t bytes) {
    const std::size_t at = buffer_.size();
    buffer_.resize(at + bytes + 64);
    return buffer_.data() + at;
  }
  // Ends what was written into room() at end.
  void commit(const char* end) { buffer_.resize(static_cast<std::size_t>(end - buffer_.data())); }
  // Tells whether cells that start a formula get an apostrophe.
  bool escapes_formulas() const { return escape_formulas_; }
  // Ends the record with CR LF; the first record after end_table() opens a table.
  void end_record() {
    if (cells_ != nullptr || !table_open_) return close_record();
    buffer_.append("\r\n");
    if (buffer_.size() >= kFlushSize) flush();
  }
  // Ends the table in progress, if a record opened one.
  void end_table();
  // Drops what was written since begin_record().
  void abandon_record();
  // Tells whether bytes that are no character become U+FFFD: cells go to a RecordSink.
  bool replaces_invalid() const { return cells_ != nullptr; }
  // Tells whether cells are converted to another encoding.
  bool transcodes() const { return transcode_; }
  // Forgets what is buffered and any table in progress, for a fresh output.
  void restart();
  // Hands everything buffered to the sink.
  void flush();
  // Writes CSV made elsewhere (by another writer of the same encodings), after
  // what is buffered. Not inside a record.
  void write_made(std::string_view csv);
  // Moves what is buffered to the end of out, swapping buffers when out is
  // empty. Not inside a record.
  void take(std::string& out);
  // Swaps the buffer, which must be empty, with storage (and its capacity).
  void swap_room(std::string& storage);
  // Hands what is buffered to the sink, then writes to sink instead. Only
  // for a sink that is not told of tables.
  void redirect(Sink& sink);
  // Returns the sink of the CSV's bytes (nullptr for a RecordSink).
  Sink* sink() const { return sink_; }

 private:
  // What is buffered before it goes to the sink.
  static constexpr std::size_t kFlushSize = 64 * 1024;

  // Starts a record for the RecordSink, or the first of a table.
  void open_record(std::uint64_t line);
  // Ends a record for the RecordSink, or the first of a table.
  void close_record();
  void append_piece(std::string_view piece, bool quoted);
  // Writes the apostrophe when the cell of pieces starts a formula.
  void escape_formula(const std::string_view* pieces, std::size_t count);
  // Adds a cell of pieces to the record for the RecordSink.
  void add_cell(const std::string_view* pieces, std::size_t count);
  // Interleaves pieces with the joiner in joined_ (and their indexes in joined_from_).
  void join_pieces(const std::string_view* pieces, std::size_t count, const Joiner& joiner);

  Sink* sink_;                   // the CSV's bytes, or
  RecordSink* cells_ = nullptr;  // the records as cells
  TableSink* tables_;            // told where tables start and end, when the sink wants it
  bool table_open_ = false;      // a record was written since the last end_table()
  Encoding source_;
  bool transcode_;
  bool escape_formulas_;
  std::string buffer_;
  std::string scratch_;
  std::size_t record_start_ = 0;
  bool first_cell_ = true;
  std::vector<std::string_view> joined_;
  std::vector<std::size_t> joined_from_;
  std::uint64_t record_line_ = 0;       // of the record in progress
  std::string cell_bytes_;              // its cells, for the RecordSink, one after another
  std::vector<std::size_t> cell_ends_;  // where each of them ends in cell_bytes_
  std::vector<std::string_view> cell_views_;
};

// Tells whether a cell must be quoted: it holds a comma, a double quote, CR or LF.
bool needs_quotes(std::string_view bytes);

// Tells whether a spreadsheet takes the cell of pieces (empty ones count for
// nothing) for a formula: its first byte is '=', '+', '-', '@', a tab or a CR.
bool starts_formula(const std::string_view* pieces, std::size_t count);

}  // namespace vemaru::detail
