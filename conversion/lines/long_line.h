// Lines too long to hold whole: read in pieces, keeping only what a row can use.
#pragma once

#include <cstddef>
#include <cstdint>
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
  bool started_ = false;               // past the leading spaces
  std::uint64_t trailing_spaces_ = 0;  // the spaces at the end so far
};

}  // namespace vemaru::detail
