#include "grid/chars.h"

#include <algorithm>
#include <array>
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

GridChar cp932_double_byte(const unsigned char* p) {
  GridChar c{2, 2, 2, 0};
  if (p[0] == 0x84 && p[1] >= 0x9F && p[1] <= 0xBE) {
    c.arms = cp932_box_arms(p[1]);
    c.other_width = 1;
  } else if (!((p[0] >= 0x88 && p[0] <= 0x9F) || (p[0] >= 0xE0 && p[0] <= 0xEA))) {
    // Outside the rows of kanji: symbols, Greek, Cyrillic, numbers in circles
    // ... of which those of ambiguous width take one column in a document
    // drawn for a font that gives them one.
    thread_local std::string utf8;
    utf8.clear();
    const char bytes[2] = {static_cast<char>(p[0]), static_cast<char>(p[1])};
    if (!cp932_to_utf8(std::string_view(bytes, 2), utf8)) {
      const auto* u = reinterpret_cast<const unsigned char*>(utf8.data());
      const char32_t code = decode_utf8(u, utf8.size());
      // A user-defined character (the Private Use Area) keeps two columns.
      if (is_ambiguous(code) && !(code >= 0xE000 && code <= 0xF8FF)) c.other_width = 1;
    }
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
