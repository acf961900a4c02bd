// CSV records out: cells joined by commas, quoted where needed, CR LF after
// each record, transcoded when the output's encoding is not the source's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vemaru/conversion.h"

namespace vemaru::detail {

// Why a cell could not be written.
struct CellError {
  Failure failure;        // unmappable or invalid_sequence
  std::size_t piece = 0;  // index of the piece that holds the character
  std::string detail;     // the character or bytes
};

// Buffers records and hands them to the sink in large blocks.
class RecordWriter {
 public:
  RecordWriter(Sink& sink, Encoding source, Encoding target);

  // Writes the byte-order mark of UTF-8.
  void write_bom();
  // Starts a record.
  void begin_record();
  // Writes one cell, the concatenation of pieces; not the first: after a comma.
  // Quotes it when it must be, which only a cell with a ',' or '"' might.
  std::optional<CellError> write_cell(const std::string_view* pieces, std::size_t count,
                                      bool may_need_quotes = true);
  // Ends the record with CR LF.
  void end_record();
  // Drops what was written since begin_record().
  void abandon_record();
  // Tells whether cells are converted to another encoding.
  bool transcodes() const { return transcode_; }
  // Hands everything buffered to the sink.
  void flush();
  // Writes CSV made elsewhere (by another writer of the same encodings), after
  // what is buffered. Not inside a record.
  void write_made(std::string_view csv);

 private:
  void append_piece(std::string_view piece, bool quoted);

  Sink& sink_;
  Encoding source_;
  bool transcode_;
  std::string buffer_;
  std::string scratch_;
  std::size_t record_start_ = 0;
  bool first_cell_ = true;
};

// Tells whether a cell must be quoted: it holds a comma, a double quote, CR or LF.
bool needs_quotes(std::string_view bytes);

}  // namespace vemaru::detail
