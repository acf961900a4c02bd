// The ruled-text reader: source bytes to classified lines, and rows to FlushRow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "vemaru/conversion.h"

namespace vemaru::detail {

// Lines longer than this many bytes are read in a streaming way that keeps
// only what the row can use; shorter lines are held whole.
inline constexpr std::size_t kLongLineBytes = std::size_t{1} << 20;

// What is kept of a line too long to hold whole.
struct LongLine {
  unsigned classes = 0;         // the box classes it holds
  std::string head;             // its first characters, after the leading spaces
  std::uint64_t chars = 0;      // its length in characters, leading and trailing spaces off
  bool truncated = false;       // head holds less than the trimmed line
  bool bar_past_limit = false;  // it holds a bar past the characters in head
};

// Reads one line in pieces, keeping of it what LongLine says. Pieces must end
// on character boundaries, except the last.
class LongLineReader {
 public:
  explicit LongLineReader(Encoding encoding) : encoding_(encoding) {}
  // Takes the next piece of the line; returns how many bytes it used, which
  // ends on a character boundary at most three bytes before the end unless last.
  std::size_t feed(std::string_view piece, bool last);
  // Gives what was kept, after the last piece.
  LongLine finish();

 private:
  Encoding encoding_;
  LongLine line_;
  bool started_ = false;            // past the leading spaces
  std::uint64_t trailing_spaces_ = 0;  // the spaces at the end so far
};

// Feeds a converter from several threads. The bytes are cut at line ends into
// pieces. Each piece is split where its first frame line (a top border, a
// bottom border or, unless in one-line mode, a separator) ends: after it no
// row is in progress, so a converter of its own can take the rest of the
// piece on a thread while the lines before it still belong to the row in
// progress. The main converter then reads each piece's head itself and
// adopts the converter of its rest, in order, so the output and the Result
// are those of the one converter fed all the bytes.
class ParallelFeed {
 public:
  // Pieces are at least this long by default, so a small source stays on one thread.
  static constexpr std::size_t kMinPiece = 64 * 1024;

  ParallelFeed(Converter& converter, const Options& options, unsigned threads, std::size_t min_piece = kMinPiece);
  ~ParallelFeed();
  ParallelFeed(const ParallelFeed&) = delete;
  ParallelFeed& operator=(const ParallelFeed&) = delete;

  // As Converter::feed; the converter is finished as usual.
  bool feed(std::string_view bytes);
  // Reads up to size bytes of the source at offset into buffer, on the
  // threads, each a part; returns how many there are before the source ends.
  std::size_t read_at(Source& source, char* buffer, std::size_t size, std::uint64_t offset);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Sets the line length past which a converter reads lines in a streaming way;
// for tests that must reach that path with small inputs.
void set_long_line_bytes(Converter& converter, std::size_t bytes);

// Sets how much of a table the grid reading holds before it streams; for tests.
void set_grid_hold_bytes(Converter& converter, std::size_t bytes);

}  // namespace vemaru::detail
