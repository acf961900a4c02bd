#include "grid/chars.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "kernels/chars.h"
#include "kernels/widths.h"
#include "vemaru/text.h"

namespace vemaru::detail {


GridChar utf8_char_beyond_ascii(const unsigned char* p, const unsigned char* end) {
  const std::size_t n = utf8_sequence_length(p, end);
  if (n == 0) return {};
  GridChar c{static_cast<std::uint32_t>(n), 1, 0};
  // U+2500-U+257F is E2 94 80 to E2 95 BF.
  if (n == 3 && p[0] == 0xE2 && (p[1] == 0x94 || p[1] == 0x95)) {
    c.arms = static_cast<std::uint8_t>(kArms[(p[1] - 0x94u) * 64 + (p[2] - 0x80u)] | kBoxChar);
    return c;
  }
  if (is_wide(decode_utf8(p, n))) c.width = 2;
  return c;
}

std::string_view strip_escapes(std::string_view line, std::string& scratch) {
  if (std::memchr(line.data(), '\x1B', line.size()) == nullptr) return line;
  scratch.clear();
  std::size_t i = 0;
  const std::size_t n = line.size();
  auto byte = [&](std::size_t at) { return static_cast<unsigned char>(line[at]); };
  while (i < n) {
    if (byte(i) != 0x1B) {
      scratch.push_back(line[i++]);
      continue;
    }
    ++i;
    if (i < n && line[i] == '[') {
      ++i;
      while (i < n && byte(i) >= 0x30 && byte(i) <= 0x3F) ++i;
      while (i < n && byte(i) >= 0x20 && byte(i) <= 0x2F) ++i;
      if (i < n && byte(i) >= 0x40 && byte(i) <= 0x7E) ++i;
    } else if (i < n && line[i] == ']') {
      ++i;
      while (i < n && byte(i) != 0x07 && !(byte(i) == 0x1B && i + 1 < n && line[i + 1] == '\\'))
        ++i;
      if (i < n) i += byte(i) == 0x07 ? 1 : 2;
    } else {
      while (i < n && byte(i) >= 0x20 && byte(i) <= 0x2F) ++i;
      if (i < n && byte(i) >= 0x30 && byte(i) <= 0x7E) ++i;
    }
  }
  return scratch;
}

}  // namespace vemaru::detail
