#include "kernels/widths.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "kernels/chars.h"
#include "vemaru/text.h"

namespace vemaru::detail {
namespace {

// The characters of two display columns (East Asian Width "Wide" and
// "Fullwidth"), as ranges, generated from ICU by scripts/generate-wide-table.
struct WideRange {
  char32_t first, last;
};
constexpr WideRange kWide[] = {
#include "kernels/wide_table.inc"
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
      for (char32_t c = r.first; c <= r.last && c < 0x10000; ++c)
        bits[c >> 6] |= std::uint64_t{1} << (c & 63);
  }
};

// The blocks of the scripts that wrap within words, in UTF-8: Hangul jamo,
// CJK radicals to CJK symbols and punctuation, kana, bopomofo, Hangul
// compatibility jamo, kanbun to CJK compatibility, the ideographs, Hangul
// syllables, CJK compatibility forms, the full-width forms.
struct UnspacedRange {
  char32_t first, last;
};
constexpr UnspacedRange kUnspaced[] = {
    {0x1100, 0x11FF}, {0x2E80, 0x303F}, {0x3040, 0x33FF},   {0x3400, 0x4DBF},
    {0x4E00, 0x9FFF}, {0xA960, 0xA97F}, {0xAC00, 0xD7FF},   {0xF900, 0xFAFF},
    {0xFE30, 0xFE4F}, {0xFF00, 0xFFEF}, {0x20000, 0x3FFFF},
};

// Tells whether the character at p, two columns wide, is of those scripts.
bool wide_char_is_unspaced(Encoding encoding, const unsigned char* p, const unsigned char* end) {
  if (encoding == Encoding::cp932) {
    // Row 0x83 holds katakana, then Greek from 0x9F; row 0x84 Cyrillic and
    // the box-drawing characters.
    return !(p[0] == 0x84 || (p[0] == 0x83 && p[1] >= 0x9F));
  }
  const char32_t c = decode_utf8(p, utf8_sequence_length(p, end));
  for (const UnspacedRange& r : kUnspaced)
    if (c >= r.first && c <= r.last) return true;
  return false;
}

// Returns the start of the last character of text (not empty), or nullptr
// when the bytes at its end are no character of UTF-8.
const unsigned char* last_char(Encoding encoding, std::string_view text) {
  auto p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* end = p + text.size();
  // In UTF-8 the last character starts at most three bytes back, where a
  // sequence that ends exactly at the end starts; in code page 932 the pairs
  // are only known from the front.
  if (encoding == Encoding::utf8) {
    if (end[-1] < 0x80) return end - 1;
    for (std::size_t back = std::min<std::size_t>(4, text.size()); back >= 2; --back) {
      if (utf8_sequence_length(end - back, end) == back) return end - back;
    }
    return nullptr;
  }
  const unsigned char* last = p;
  while (p < end) {
    last = p;
    p += char_length(encoding, p, end);
  }
  return last;
}

}  // namespace

bool is_wide(char32_t c) {
  if (c >= 0x10000) return wide_in_ranges(c);
  static const WideBmp bmp;
  return (bmp.bits[c >> 6] >> (c & 63) & 1) != 0;
}

unsigned char_width(Encoding encoding, const unsigned char* p, const unsigned char* end) {
  if (*p < 0x80) return 1;
  if (encoding == Encoding::cp932)
    return is_cp932_lead(*p) && p + 1 < end && is_cp932_trail(p[1]) ? 2 : 1;
  const std::size_t n = utf8_sequence_length(p, end);
  if (n == 0) return 1;
  // The box-drawing characters U+2500-U+257F (E2 94 80 to E2 95 BF) take one.
  if (n == 3 && p[0] == 0xE2 && (p[1] == 0x94 || p[1] == 0x95)) return 1;
  return is_wide(decode_utf8(p, n)) ? 2 : 1;
}

bool first_char_is_wide(Encoding encoding, std::string_view text) {
  if (text.empty()) return false;
  auto p = reinterpret_cast<const unsigned char*>(text.data());
  return char_width(encoding, p, p + text.size()) == 2;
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
        return char_width(encoding, end - back, end) == 2;
    }
    return false;
  }
  const unsigned char* last = p;
  while (p < end) {
    last = p;
    p += char_length(encoding, p, end);
  }
  return char_width(encoding, last, end) == 2;
}

bool first_char_is_unspaced(Encoding encoding, std::string_view text) {
  if (text.empty()) return false;
  auto p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* end = p + text.size();
  return char_width(encoding, p, end) == 2 && wide_char_is_unspaced(encoding, p, end);
}

bool last_char_is_unspaced(Encoding encoding, std::string_view text) {
  if (text.empty()) return false;
  const unsigned char* last = last_char(encoding, text);
  const unsigned char* end = reinterpret_cast<const unsigned char*>(text.data()) + text.size();
  return last != nullptr && char_width(encoding, last, end) == 2 &&
         wide_char_is_unspaced(encoding, last, end);
}

}  // namespace vemaru::detail
