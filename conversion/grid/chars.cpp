#include "grid/chars.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <cstring>

#include "kernels/chars.h"
#include "kernels/widths.h"
#include "vemaru/text.h"

namespace vemaru::detail {
namespace {

// East Asian Width A, as ranges {first, last}.
constexpr char32_t kAmbiguous[][2] = {
#include "kernels/ambiguous_table.inc"
};

}  // namespace

bool is_ambiguous(char32_t c) {
  if (c < 0xA1) return false;
  const auto* end = std::end(kAmbiguous);
  const auto* it = std::upper_bound(std::begin(kAmbiguous), end, c,
                                    [](char32_t v, const char32_t(&r)[2]) { return v < r[0]; });
  return it != std::begin(kAmbiguous) && c <= (*(it - 1))[1];
}

namespace {

// The double-byte characters of code page 932 of ambiguous width, by their two
// bytes: symbols, Greek, Cyrillic, numbers in circles ... (the Private Use
// Area apart: user-defined characters keep two columns).
const std::bitset<65536>& cp932_ambiguous() {
  static const std::bitset<65536> table = [] {
    std::bitset<65536> ambiguous;
    std::string utf8;
    for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
      if (!is_cp932_lead(static_cast<unsigned char>(lead))) continue;
      for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
        if (!is_cp932_trail(static_cast<unsigned char>(trail))) continue;
        const char bytes[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        utf8.clear();
        if (cp932_to_utf8(std::string_view(bytes, 2), utf8)) continue;
        const char32_t code =
            decode_utf8(reinterpret_cast<const unsigned char*>(utf8.data()), utf8.size());
        if (is_ambiguous(code) && !(code >= 0xE000 && code <= 0xF8FF))
          ambiguous.set(lead << 8 | trail);
      }
    }
    return ambiguous;
  }();
  return table;
}

}  // namespace

GridChar cp932_double_byte(const unsigned char* p) {
  GridChar c{2, 2, 2, 0};
  if (p[0] == 0x84 && p[1] >= 0x9F && p[1] <= 0xBE) {
    c.arms = cp932_box_arms(p[1]);
    c.other_width = 1;
  } else if (cp932_ambiguous()[static_cast<std::size_t>(p[0]) << 8 | p[1]]) {
    c.other_width = 1;
  }
  return c;
}

GridChar utf8_char_beyond_ascii(const unsigned char* p, const unsigned char* end) {
  const std::size_t n = utf8_sequence_length(p, end);
  if (n == 0) return {};
  GridChar c{static_cast<std::uint32_t>(n), 1, 1, 0};
  // U+2500-U+257F is E2 94 80 to E2 95 BF.
  if (n == 3 && p[0] == 0xE2 && (p[1] == 0x94 || p[1] == 0x95)) {
    c.arms = static_cast<std::uint8_t>(kArms[(p[1] - 0x94u) * 64 + (p[2] - 0x80u)] | kBoxChar);
    c.other_width = 2;
    return c;
  }
  const char32_t code = decode_utf8(p, n);
  if (is_wide(code)) {
    c.width = 2;
    c.other_width = 2;
  } else if (is_ambiguous(code)) {
    c.other_width = 2;
  }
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
