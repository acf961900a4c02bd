#include "lines/long_line.h"

#include "kernels/chars.h"
#include "lines/limits.h"
#include "lines/scan.h"

namespace vemaru::detail {

std::size_t LongLineReader::feed(std::string_view piece, bool last) {
  auto begin = reinterpret_cast<const unsigned char*>(piece.data());
  auto end = begin + piece.size();
  // Without the line's end in sight, a character is only taken when its bytes
  // cannot depend on what follows: four bytes are enough for any character.
  const unsigned char* stop = last ? end : (piece.size() >= 4 ? end - 3 : begin);
  const unsigned char* p = begin;
  while (p < stop) {
    const std::size_t n = char_length(encoding_, p, end);
    const bool space = n == 1 && *p == ' ';
    if (!started_ && space) {
      ++p;
      continue;
    }
    started_ = true;
    ++line_.chars;
    trailing_spaces_ = space ? trailing_spaces_ + 1 : 0;
    unsigned cls = 0;
    if (encoding_ == Encoding::cp932 && n == 2 && p[0] == 0x84) cls = box_class_cp932(p[1]);
    if (encoding_ == Encoding::utf8 && n == 3 && p[0] == 0xE2 && p[1] == 0x94)
      cls = box_class_utf8(p[2]);
    line_.classes |= cls;
    if (line_.chars <= static_cast<std::uint64_t>(kMaxBarPosition)) {
      line_.head.append(reinterpret_cast<const char*>(p), n);
    } else if (cls & kBar) {
      line_.bar_past_limit = true;
    }
    p += n;
  }
  return static_cast<std::size_t>(p - begin);
}

LongLine LongLineReader::finish() {
  line_.chars -= trailing_spaces_;
  if (line_.chars <= static_cast<std::uint64_t>(kMaxBarPosition)) {
    // Everything but trailing spaces is in head: the line is held whole after all.
    while (!line_.head.empty() && line_.head.back() == ' ') line_.head.pop_back();
    line_.truncated = false;
  } else {
    line_.truncated = true;
  }
  return std::move(line_);
}

}  // namespace vemaru::detail
