// Tables of AsciiDoc, which the grid reading takes before it looks at a line.
//
// A table is a block between two delimiter lines alike: |=== (cells start at
// each |), !=== (a nested table's: at each !), ,=== (comma-separated values)
// or :=== (values separated by :), with three = or more. A delimiter is the
// whole line but for spaces, after a prefix that every line of the block
// shares (a diff's +, a quote's >, a comment's // or #); a line that lacks it
// ends the block as no table. Block attribute lines right above the opening
// delimiter ([cols="1,2,2"], [%header,format=csv,separator=;], a .Title
// between them) give the columns: cols= is a list (an entry N* stands for N
// columns) or a number; without it, the cells on the first line of the block
// are the columns. The cells fill rows of that many columns in order,
// whether they stand one to a line, several to a line or a row to a line;
// blank lines and line comments (//) carry no meaning between them. A cell
// specifier before a | (at the start of a line, or after a space) is no text:
// N+ spans N columns, .M+ M rows, N.M+ both, N* repeats the cell N times, and
// alignment and style marks (^, <.>, a, s ...) are dropped. \| is a | in a
// cell. A cell is its lines trimmed, joined by the joiner; a span's text
// stands in its first row and column, the cells it covers empty. In ,=== a
// value may be quoted ("a, ""b"""), and its quotes may hold line ends; in
// :=== \: is a :. The block is held until it closes; one that does not close
// within kAsciiDocReachLines lines of its opening, or holds more than the
// grid reading holds of a table, is no table: its lines are read as the grid
// reading reads any other (prose with |=== in a sentence stays prose).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/record_writer.h"
#include "records/row_failure.h"
#include "vemaru/conversion.h"

namespace vemaru::detail {

// How many lines after its opening delimiter a block may close; the threads
// cut the source at a blank line only when that many lines before it hold no
// line that may be a delimiter (see may_be_asciidoc_delimiter()).
inline constexpr std::uint64_t kAsciiDocReachLines = 256;

// Tells whether the line [a, b) of p may be a delimiter of an AsciiDoc
// block, by its bytes: it holds |===, !===, ,=== or :===.
bool may_be_asciidoc_delimiter(const unsigned char* p, std::size_t a, std::size_t b);

// Gathers AsciiDoc tables from the lines of the grid reading and writes them.
class AsciiDocReader {
 public:
  // What became of a line taken.
  enum class Take : std::uint8_t {
    passed,   // not a block's: the grid reading reads it
    held,     // a line of a block in progress
    closed,   // the closing delimiter: write() writes the table
    dropped,  // the block in progress is no table; the line is not taken
  };

  AsciiDocReader(Encoding encoding, const Joiner& joiner, RecordWriter& writer,
                 std::vector<Warning>& warnings, std::uint64_t& records);

  // Takes the next line, its bytes without the line end, and its 1-based number.
  Take take(std::string_view bytes, std::uint64_t number);
  // Ends the block in progress as no table; true when there was one.
  bool drop();
  // Writes the block closed as a table, each row a record.
  std::optional<RowFailure> write();
  // Tells whether a block is in progress.
  bool in_block() const { return open_; }
  // Returns how many lines the block dropped last held, the opening delimiter first.
  std::size_t dropped_lines() const { return lines_.size(); }
  // Returns the bytes of one of the lines dropped.
  std::string_view dropped_line(std::size_t i) const;
  // Returns the number of one of the lines dropped.
  std::uint64_t dropped_number(std::size_t i) const { return lines_[i].number; }
  // Forgets the lines dropped, once they are read again.
  void clear_dropped();
  // Sets how many bytes of lines a block may hold.
  void set_hold_bytes(std::size_t bytes) { hold_bytes_ = bytes; }
  // Gives back the room of the buffers, when no block is in progress.
  void release_room();

 private:
  // A line held: its bytes in text_ from offset.
  struct Line {
    std::uint64_t number;
    std::size_t offset;
    std::size_t size;
  };
  // A cell: its text, the lines of which stand apart by LFs, and how it spans.
  struct Cell {
    std::string text;
    std::uint64_t number;  // its first line
    std::uint32_t colspan = 1;
    std::uint32_t rowspan = 1;
    std::uint32_t copies = 1;
  };
  // How the cells of a block stand apart.
  enum class Format : std::uint8_t { psv, csv, dsv };
  // How a line stands to the block's prefix.
  enum class Fit : std::uint8_t {
    lacks,  // it lacks the prefix: the block is no table
    text,   // its text follows the prefix
    old,    // a diff's line of the old text (-) in a block of its new text: none of the block's
  };

  // Returns how a line stands to the block's prefix, and its text past the prefix.
  Fit strip_prefix(std::string_view line, std::string_view& rest) const;
  // Reads the attribute lines above the opening delimiter: columns, format, separator.
  void read_attributes();
  // Cuts the lines held between the delimiters into cells.
  void cut_psv();
  void cut_separated();
  // Starts a cell at the line in hand, its specifier.
  void start_cell(std::string_view specifier, std::uint64_t number);
  // Appends text to the cell in progress, with \ before the separator taken out.
  void append(std::string_view text);
  std::optional<RowFailure> write_row(std::vector<const Cell*>& row, std::uint64_t number);
  void reset();

  Encoding encoding_;
  Joiner joiner_;  // the grid reading's, between the lines of a cell only
  RecordWriter& writer_;
  std::vector<Warning>& warnings_;
  std::uint64_t& records_;
  std::size_t hold_bytes_;

  // The attribute lines right above the line in hand, at most a few.
  std::vector<std::string> above_;
  std::uint64_t above_last_ = 0;  // the number of the last of them
  bool open_ = false;             // a block is in progress
  std::string prefix_;            // of its delimiter
  char mark_ = '|';               // the delimiter's first character ...
  std::size_t equals_ = 0;        // ... and its =
  std::uint64_t opened_ = 0;      // the opening delimiter's number
  std::size_t held_bytes_ = 0;
  std::uint64_t block_bytes_ = 0;  // the bytes of its lines, a line end as one
  std::string text_;               // the lines held, bytes and all
  std::vector<Line> lines_;
  // Read at the close: how the block's cells stand apart and its columns (0: unknown).
  Format format_ = Format::psv;
  std::string separator_;
  std::uint64_t columns_ = 0;
  std::vector<Cell> cells_;
  std::uint64_t first_line_cells_ = 0;  // the cells that start on the first line with any
  bool first_line_done_ = false;
  std::uint64_t table_cells_ = 0;
  bool records_written_ = false;  // the table closed has written a record
  std::vector<std::string_view> pieces_;
  std::vector<std::uint64_t> invalid_lines_;
};

}  // namespace vemaru::detail
