#include "grid_chars.h"

#include <unicode/uchar.h>

#include <array>
#include <cstring>

#include "encoding.h"

namespace vemaru::detail {
namespace {

// The arms of U+2500-U+257F, from their names: LIGHT DOWN AND RIGHT (┌) is
// down and right, VERTICAL is up and down; weights and dashes do not matter.
// The diagonals (U+2571-U+2573) have none.
constexpr std::array<std::uint8_t, 128> kArms{
    12, 12, 3,  3,  12, 12, 3,  3,  12, 12, 3,  3,  10, 10, 10, 10,  // U+2500
    6,  6,  6,  6,  9,  9,  9,  9,  5,  5,  5,  5,  11, 11, 11, 11,  // U+2510
    11, 11, 11, 11, 7,  7,  7,  7,  7,  7,  7,  7,  14, 14, 14, 14,  // U+2520
    14, 14, 14, 14, 13, 13, 13, 13, 13, 13, 13, 13, 15, 15, 15, 15,  // U+2530
    15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 12, 12, 3,  3,   // U+2540
    12, 3,  10, 10, 10, 6,  6,  6,  9,  9,  9,  5,  5,  5,  11, 11,  // U+2550
    11, 7,  7,  7,  14, 14, 14, 13, 13, 13, 15, 15, 15, 10, 6,  5,   // U+2560
    9,  0,  0,  0,  4,  1,  8,  2,  4,  1,  8,  2,  12, 3,  12, 3,   // U+2570
};

// The box-drawing characters of code page 932, 0x84 0x9F to 0x84 0xBE, as
// offsets from U+2500 (Microsoft's table).
constexpr std::array<std::uint8_t, 32> kCp932Box{
    0x00, 0x02, 0x0C, 0x10, 0x18, 0x14, 0x1C, 0x2C, 0x24, 0x34, 0x3C, 0x01, 0x03, 0x0F, 0x13, 0x1B,
    0x17, 0x23, 0x33, 0x2B, 0x3B, 0x4B, 0x20, 0x2F, 0x28, 0x37, 0x3F, 0x1D, 0x30, 0x25, 0x38, 0x42,
};

char32_t decode_utf8(const unsigned char* p, std::size_t n) {
  if (n == 2) return (p[0] & 0x1Fu) << 6 | (p[1] & 0x3Fu);
  if (n == 3) return (p[0] & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
  return (p[0] & 0x07u) << 18 | (p[1] & 0x3Fu) << 12 | (p[2] & 0x3Fu) << 6 | (p[3] & 0x3Fu);
}

bool wide_code_point(char32_t c) {
  const auto width = static_cast<UEastAsianWidth>(
      u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_EAST_ASIAN_WIDTH));
  return width == U_EA_WIDE || width == U_EA_FULLWIDTH;
}

}  // namespace

std::uint8_t box_arms(unsigned index) { return kArms[index]; }

GridChar grid_char(Encoding encoding, const unsigned char* p, const unsigned char* end) {
  if (*p < 0x80) return {};
  if (encoding == Encoding::cp932) {
    if (!(is_cp932_lead(*p) && p + 1 < end && is_cp932_trail(p[1]))) return {};
    GridChar c{2, 2, 0};
    if (p[0] == 0x84 && p[1] >= 0x9F && p[1] <= 0xBE)
      c.arms = static_cast<std::uint8_t>(kArms[kCp932Box[p[1] - 0x9F]] | kBoxChar);
    return c;
  }
  const std::size_t n = utf8_sequence_length(p, end);
  if (n == 0) return {};
  GridChar c{static_cast<std::uint32_t>(n), 1, 0};
  // U+2500-U+257F is E2 94 80 to E2 95 BF.
  if (n == 3 && p[0] == 0xE2 && (p[1] == 0x94 || p[1] == 0x95)) {
    c.arms = static_cast<std::uint8_t>(kArms[(p[1] - 0x94u) * 64 + (p[2] - 0x80u)] | kBoxChar);
    return c;
  }
  if (wide_code_point(decode_utf8(p, n))) c.width = 2;
  return c;
}

bool first_char_is_wide(Encoding encoding, std::string_view text) {
  if (text.empty()) return false;
  auto p = reinterpret_cast<const unsigned char*>(text.data());
  return grid_char(encoding, p, p + text.size()).width == 2;
}

bool last_char_is_wide(Encoding encoding, std::string_view text) {
  auto p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* end = p + text.size();
  if (p == end) return false;
  // In UTF-8 the last character starts at most three bytes back, where a
  // sequence that ends exactly at the end starts; in code page 932 the pairs
  // are only known from the front.
  if (encoding == Encoding::utf8) {
    for (std::size_t back = std::min<std::size_t>(4, text.size()); back >= 2; --back) {
      if (utf8_sequence_length(end - back, end) == back)
        return grid_char(encoding, end - back, end).width == 2;
    }
    return false;
  }
  const unsigned char* last = p;
  while (p < end) {
    last = p;
    p += char_length(encoding, p, end);
  }
  return grid_char(encoding, last, end).width == 2;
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
