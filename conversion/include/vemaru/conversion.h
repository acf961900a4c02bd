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
// conversion/grid_reader.h) takes the same physical lines and reads box-drawn
// tables of any style instead: every box-drawing character and ASCII grids,
// cells placed in columns by their display positions; it writes through the
// same record writer. Either reading tells a TableSink where each table's
// records start and end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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
  source,    // the source's encoding, with a BOM when a UTF-8 source had one
  cp932,
  utf8,      // without a BOM
  utf8_bom,  // with a BOM
};

// How the tables of a source are read.
enum class Tables : std::uint8_t {
  format,  // the word processor's own: light and heavy JIS lines, rows ruled off
  any,     // box-drawn tables of any style, cells by column (conversion/grid_reader.h)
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
  // Threads that ConvertTables may use for one source. Above 1, a large source
  // is cut at line ends into pieces that are converted side by side and joined;
  // the output and the Result are those of one thread. The grid reading, and
  // an output that is a TableSink, use one thread.
  unsigned threads = 1;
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
};

// The outcome of one conversion.
struct Result {
  Failure failure = Failure::none;
  std::uint64_t line = 0;      // 1-based physical source line where the conversion stopped
  std::string detail;          // the character or bytes behind unmappable and invalid_sequence
  Encoding encoding = Encoding::cp932;  // the encoding the source was read in
  bool bom = false;            // the source started with a UTF-8 BOM
  std::uint64_t lines = 0;     // physical lines read
  std::uint64_t records = 0;   // records written

  bool complete() const { return failure == Failure::none; }
};

// Describes a failure in one English sentence fragment, without the line
// ("a row has fewer than two vertical bars").
std::string describe(const Result& result);

class TableSink;

// Receives the CSV bytes. Throws to stop the conversion (a full disk).
class Sink {
 public:
  virtual ~Sink() = default;
  // Takes the next bytes of the output.
  virtual void write(std::string_view bytes) = 0;
  // Returns the sink to tell where tables start and end, or nullptr.
  virtual TableSink* tables() { return nullptr; }
};

// A sink that is told, between the bytes, where each table's records start and
// end. Only tables with at least one record are told. In the format reading a
// table runs from a top border to its bottom border (or to the next top
// border, or the end of the source); records outside any border make a table
// of their own up to the next border. In the grid reading a table is what
// conversion/grid_reader.h finds. Bytes outside tables are the BOM alone.
class TableSink : public Sink {
 public:
  // Tells that the records of the next table follow.
  virtual void begin_table() = 0;
  // Tells that the table begun last has no more records.
  virtual void end_table() = 0;
  TableSink* tables() final { return this; }
};

// Yields the bytes of a source. Throws on a read error.
class Source {
 public:
  virtual ~Source() = default;
  // Reads up to size bytes; returns 0 only at the end of the source.
  virtual std::size_t read(char* buffer, std::size_t size) = 0;
  // Goes back to the first byte; returns false when the source cannot.
  virtual bool rewind() { return false; }
  // Tells the source that rewind() will not be called again.
  virtual void release_history() {}
  // Tells whether read_at() works: a file that several threads can read at once.
  virtual bool reads_at_offsets() const { return false; }
  // Reads up to size bytes at offset (counted from the first byte), wherever
  // read() stands, and leaves read() where it was; safe from several threads
  // at once. Returns 0 only at the end of the source.
  virtual std::size_t read_at(char* buffer, std::size_t size, std::uint64_t offset);
};

// A sink that keeps the bytes in memory.
class StringSink final : public Sink {
 public:
  void write(std::string_view bytes) override { bytes_.append(bytes); }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// A source over bytes in memory; rewinds.
class StringSource final : public Source {
 public:
  explicit StringSource(std::string_view bytes) : bytes_(bytes) {}
  std::size_t read(char* buffer, std::size_t size) override;
  bool rewind() override {
    offset_ = 0;
    return true;
  }
  bool reads_at_offsets() const override { return true; }
  std::size_t read_at(char* buffer, std::size_t size, std::uint64_t offset) override;

 private:
  std::string_view bytes_;
  std::size_t offset_ = 0;
};

class Converter;
namespace detail {
void set_long_line_bytes(Converter& converter, std::size_t bytes);
void set_grid_hold_bytes(Converter& converter, std::size_t bytes);
class ParallelFeed;
}

// Converts a source in a known encoding, fed in pieces of any size: the same
// bytes give the same output however they are cut.
class Converter {
 public:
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
  friend void detail::set_long_line_bytes(Converter&, std::size_t);
  friend void detail::set_grid_hold_bytes(Converter&, std::size_t);
  friend class detail::ParallelFeed;
  struct Impl;
  std::unique_ptr<Impl> impl_;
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
  unsigned char partial_[4] = {};  // an unfinished UTF-8 sequence at the end of the last piece
  std::size_t partial_size_ = 0;
};

// Reads the source to its end (or to a failure), writing the CSV to output.
// Detecting the encoding of a source that is valid UTF-8 for its first MiB
// reads it twice, through rewind(). Read and write errors propagate as
// exceptions from the source and the sink.
Result ConvertTables(Source& source, Sink& output, const Options& options);

}  // namespace vemaru
