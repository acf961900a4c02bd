// Vemaru's conversion core: the ruled tables of a text document become CSV.
//
// Bytes flow through these stages:
//   1. Source bytes, in code page 932 or UTF-8 (given, or detected from the bytes).
//   2. Physical lines: CR LF, a lone LF and a lone CR each end one; a final 0x1A
//      (the DOS end-of-file mark) is dropped, and so is a UTF-8 byte-order mark.
//   3. Trimmed lines, classified by the box-drawing characters they hold: a top
//      border (┌ ┏), a bottom border (└ ┗), a row separator (├ ┣ ┠ ┝), a content
//      line (│ ┃), or anything else, which is passed over.
//   4. Rows: the content lines gathered in pendingLines until the next separator
//      or bottom border (or each content line alone, in one-line mode).
//   5. Records: FlushRow cuts every line of the row at its bars and joins the
//      pieces of each cell across the lines.
//   6. CSV bytes: cells joined by commas, quoted where they must be, CR LF after
//      each record, in the source's encoding or the one asked for.
//
// The bytes of a cell are the bytes of the source: nothing is decoded and
// re-encoded unless the output encoding differs from the source's.
//
// That is the format reading, the default. The grid reading (Tables::any,
// conversion/grid/reader.h) takes the same physical lines and reads box-drawn
// tables of any style instead: every box-drawing character and ASCII grids,
// cells placed in columns by their display positions; it writes through the
// same record writer. Either reading tells a TableSink where each table's
// records start and end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vemaru/streams.h"

namespace vemaru {

// A character encoding of sources and outputs.
enum class Encoding : std::uint8_t { cp932, utf8 };

// How the source's encoding is chosen.
enum class InputEncoding : std::uint8_t {
  automatic,  // UTF-8 when the source starts with a BOM, or is valid UTF-8 with a byte >= 0x80
  cp932,
  utf8,
};

// The encoding of the CSV.
enum class OutputEncoding : std::uint8_t {
  source,  // the source's encoding, with a BOM when a UTF-8 source had one
  cp932,
  utf8,      // without a BOM
  utf8_bom,  // with a BOM
};

// How the tables of a source are read.
enum class Tables : std::uint8_t {
  format,  // the word processor's own: light and heavy JIS lines, rows ruled off
  any,     // box-drawn tables of any style, cells by column (conversion/grid/reader.h)
};

struct Options {
  bool one_line = false;  // every content line is a record of its own
  Tables tables = Tables::format;
  // What goes between the pieces of a cell drawn on several lines, as UTF-8.
  // Unset: nothing in the format reading; in the grid reading an LF, or
  // nothing between two wide characters.
  std::optional<std::string> join = std::nullopt;
  InputEncoding from = InputEncoding::automatic;
  OutputEncoding to = OutputEncoding::source;
  // Puts an apostrophe (') before every cell whose first character is '=',
  // '+', '-', '@', a tab or a CR, inside its quotes when it has them, so that
  // a spreadsheet opening the CSV shows the cell as text and runs no formula.
  // Off, every cell is written as it stands.
  bool escape_formulas = false;
  // Threads that ConvertTables may use for one source. Above 1, a large file
  // is cut at line ends into pieces that are converted side by side and joined;
  // the output and the Result are those of one thread. The grid reading, and
  // an output that is a TableSink, use one thread.
  unsigned threads = 1;
  // Told how many bytes were read from the source, from any thread; a
  // negative count takes back bytes that are read again from the start.
  std::function<void(std::int64_t bytes)> on_read = nullptr;
};

// Why a conversion stopped before the end of its source.
enum class Failure : std::uint8_t {
  none,              // the whole source was converted
  too_few_bars,      // a row was flushed in which no line holds two vertical bars
  too_many_lines,    // a row reached its 32,767th content line
  bar_out_of_range,  // a bar at character position 32,767 or beyond, or a line too long to pad
  unmappable,        // a cell holds a character that the output encoding lacks
  invalid_sequence,  // a cell holds bytes that are no character of the source encoding,
                     // and the output is in another encoding
  too_many_cells,    // grid reading: a table's records would take more than 16 cells
                     // for each byte of its lines, past the first 4,096 cells (many
                     // columns that its rows leave empty)
};

// Something that the conversion went past, which the CSV does not show.
struct Warning {
  enum class Kind : std::uint8_t {
    row_not_closed,  // the source ends inside a table: the row from line on is not written
    rows_dropped,    // a top border dropped the content lines gathered from line on
    invalid_bytes,   // line puts bytes that are no character of the source encoding into
                     // a cell, where they are written as they are
    replaced_bytes,  // the same, for cells handed to a RecordSink: there they are U+FFFD
    no_table,        // the source holds box-drawing characters but gave no record (line 0)
    table_not_read,  // grid reading: the lines from line to last_line make a table, but
                     // the first 4 MiB of them, from which its columns are learnt, make
                     // none: they are not written
    tree_line,       // grid reading: line, a tree's line and so prose, stands between two
                     // tables, which may be one that it cuts in two
  };
  Kind kind = Kind::row_not_closed;
  std::uint64_t line = 0;
  // no_table: the records that the source gives read in the other encoding,
  // when it could be read again to tell.
  std::uint64_t other_encoding_records = 0;
  std::uint64_t last_line = 0;  // table_not_read: the last line passed over

  bool operator==(const Warning&) const = default;
};

// The outcome of one conversion.
struct Result {
  // At most this many warnings are kept; more_warnings counts the rest.
  static constexpr std::size_t kMaxWarnings = 100;

  Failure failure = Failure::none;
  std::uint64_t line = 0;  // 1-based physical source line where the conversion stopped
  std::string detail;      // the character or bytes behind unmappable and invalid_sequence
  Encoding encoding = Encoding::cp932;  // the encoding the source was read in
  bool bom = false;                     // the source started with a UTF-8 BOM
  std::uint64_t lines = 0;              // physical lines read
  std::uint64_t records = 0;            // records written
  bool box_characters = false;          // a line holds a corner, a left tee or a bar
  std::vector<Warning> warnings;        // in the order of their lines
  std::uint64_t more_warnings = 0;

  bool complete() const { return failure == Failure::none; }
  // Adds a warning, or counts it once kMaxWarnings are kept.
  void warn(const Warning& warning) {
    if (warnings.size() < kMaxWarnings) {
      warnings.push_back(warning);
    } else {
      ++more_warnings;
    }
  }
};

// The language of a description.
enum class Language : std::uint8_t { english, japanese };

// Describes a failure in one sentence (fragment in English), without the line
// ("a row has fewer than two vertical bars").
std::string describe(const Result& result, Language language = Language::english);

// Describes a warning in one sentence (fragment in English), without the line;
// encoding is the one the source was read in.
std::string describe(const Warning& warning, Encoding encoding,
                     Language language = Language::english);

namespace detail {
class ConverterCore;
}

// Converts a source in a known encoding, fed in pieces of any size: the same
// bytes give the same output however they are cut.
class Converter {
 public:
  // Throws std::invalid_argument when options.join has no form in the source's encoding.
  // Throws std::invalid_argument when options.join has no form in the source's encoding.
  Converter(Encoding source_encoding, const Options& options, Sink& output);
  ~Converter();
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Takes the next bytes of the source; returns false once the conversion has
  // stopped on a failure, after which further bytes are ignored.
  bool feed(std::string_view bytes);
  // Ends the source, writes what is buffered and returns the outcome.
  Result finish();

 private:
  std::unique_ptr<detail::ConverterCore> core_;
};

// Tells the encoding of a source from its bytes, fed in pieces.
class EncodingDetector {
 public:
  // Takes the next bytes; returns true once the answer cannot change.
  bool feed(std::string_view bytes);
  // Ends the source and gives the answer.
  Encoding finish();
  bool decided() const { return state_ != State::open; }

 private:
  enum class State : std::uint8_t { open, cp932, utf8 };
  State state_ = State::open;
  bool saw_high_byte_ = false;
  std::uint64_t seen_ = 0;        // bytes fed so far, for the BOM test
  unsigned char before_[3] = {};  // the last three bytes fed, the earliest first
};

// Reads the source to its end (or to a failure), writing the CSV to output.
// Detecting the encoding of a source that is valid UTF-8 for its first MiB
// reads it twice, which needs a ReplayableSource. A PositionalSource of 4 MiB
// or more is converted on options.threads threads, and such a file is read
// twice on them instead: once to tell its encoding, once to convert it. Read and write errors
// propagate as exceptions from the source and the sink.
Result ConvertTables(Source& source, Sink& output, const Options& options);

}  // namespace vemaru
