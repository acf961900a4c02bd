#include "grid/chars.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "kernels/chars.h"

namespace vemaru::detail {
namespace {

char32_t decode_utf8(const unsigned char* p, std::size_t n) {
  if (n == 2) return (p[0] & 0x1Fu) << 6 | (p[1] & 0x3Fu);
  if (n == 3) return (p[0] & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
  return (p[0] & 0x07u) << 18 | (p[1] & 0x3Fu) << 12 | (p[2] & 0x3Fu) << 6 | (p[3] & 0x3Fu);
}

// The characters of two display columns (East Asian Width "Wide" and
// "Fullwidth"), as ranges, generated from ICU by scripts/generate-wide-table.
struct WideRange {
  char32_t first, last;
};
constexpr WideRange kWide[] = {
#include "grid/wide_table.inc"
};

bool wide_in_ranges(char32_t c) {
  const auto* range = std::upper_bound(std::begin(kWide), std::end(kWide), c,
                                       [](char32_t x, const WideRange& r) { return x < r.first; });
  return range != std::begin(kWide) && c <= range[-1].last;
}

// The wide characters of the Basic Multilingual Plane as bits, made once: a
// bit test is many times faster than a search of the ranges.
struct WideBmp {
  std::array<std::uint64_t, 1024> bits{};
  WideBmp() {
    for (const WideRange& r : kWide)
      for (char32_t c = r.first; c <= r.last && c < 0x10000; ++c) bits[c >> 6] |= std::uint64_t{1} << (c & 63);
  }
};

bool wide_code_point(char32_t c) {
  if (c >= 0x10000) return wide_in_ranges(c);
  static const WideBmp bmp;
  return (bmp.bits[c >> 6] >> (c & 63) & 1) != 0;
}

}  // namespace


GridChar utf8_char_beyond_ascii(const unsigned char* p, const unsigned char* end) {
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
