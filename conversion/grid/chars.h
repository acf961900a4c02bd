// Characters as the grid reading sees them: display widths (kernels/widths.h;
// a tab reaches the next multiple of eight), the arms of box-drawing
// characters, and the escape sequences of terminals.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kernels/chars.h"
#include "vemaru/conversion.h"

namespace vemaru::detail {

// The arms of a box-drawing character, as bits; kBox marks one of U+2500-U+257F
// in UTF-8, or of 0x849F-0x84BE in code page 932, which has no other.
enum BoxArm : std::uint8_t {
  kArmUp = 1,
  kArmDown = 2,
  kArmLeft = 4,
  kArmRight = 8,
  kBoxChar = 16,
};

// Returns the column a tab at column reaches: the next multiple of eight.
constexpr std::uint32_t next_tab_stop(std::uint32_t column) { return (column / 8 + 1) * 8; }

// One character of a line.
struct GridChar {
  std::uint32_t size = 1;   // in bytes
  std::uint32_t width = 1;  // in display columns, at a column that is not a tab stop's concern
  // In the other width of East Asian ambiguous characters (box-drawing
  // characters among them): two in UTF-8, one in code page 932.
  std::uint32_t other_width = 1;
  std::uint8_t arms = 0;  // BoxArm bits; 0 for anything but a box-drawing character
};

// Tells whether a code point is of East Asian Width A, ambiguous
// (kernels/ambiguous_table.inc, generated from ICU).
bool is_ambiguous(char32_t c);

// The arms of U+2500-U+257F, from their names: LIGHT DOWN AND RIGHT (┌) is
// down and right, VERTICAL is up and down; weights and dashes do not matter.
// The diagonals (U+2571-U+2573) have none.
inline constexpr std::array<std::uint8_t, 128> kArms{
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
inline constexpr std::array<std::uint8_t, 32> kCp932Box{
    0x00, 0x02, 0x0C, 0x10, 0x18, 0x14, 0x1C, 0x2C, 0x24, 0x34, 0x3C, 0x01, 0x03, 0x0F, 0x13, 0x1B,
    0x17, 0x23, 0x33, 0x2B, 0x3B, 0x4B, 0x20, 0x2F, 0x28, 0x37, 0x3F, 0x1D, 0x30, 0x25, 0x38, 0x42,
};

// Returns the arms of the box-drawing character 0x84 trail of code page 932
// (trail from 0x9F to 0xBE).
inline std::uint8_t cp932_box_arms(unsigned char trail) {
  return static_cast<std::uint8_t>(kArms[kCp932Box[trail - 0x9F]] | kBoxChar);
}

// Returns the UTF-8 character that starts at p (p < end) when it is not ASCII.
GridChar utf8_char_beyond_ascii(const unsigned char* p, const unsigned char* end);

// Returns the double-byte character of code page 932 that starts at p.
GridChar cp932_double_byte(const unsigned char* p);

// Returns the character that starts at p (p < end).
inline GridChar grid_char(Encoding encoding, const unsigned char* p, const unsigned char* end) {
  if (*p < 0x80) return {};
  if (encoding == Encoding::utf8) return utf8_char_beyond_ascii(p, end);
  if (!(is_cp932_lead(*p) && p + 1 < end && is_cp932_trail(p[1]))) return {};
  // Kana and kanji, most of a Japanese text: two columns in either width.
  if (p[0] == 0x82 || (p[0] >= 0x88 && p[0] <= 0x9F) || (p[0] >= 0xE0 && p[0] <= 0xEA))
    return {2, 2, 2, 0};
  // Box-drawing characters, most of a table: one column in the other width.
  if (p[0] == 0x84 && p[1] >= 0x9F && p[1] <= 0xBE) return {2, 2, 1, cp932_box_arms(p[1])};
  // The ideographic space.
  if (p[0] == 0x81 && p[1] == 0x40) return {2, 2, 2, 0};
  return cp932_double_byte(p);
}

// Returns the ASCII mark that a full-width form at p (p < end) stands for in
// a table drawn with them (＋－－＋, ｜, ＝): + for U+FF0B, - for U+FF0D, = for
// U+FF1D, | for U+FF5C; 0 for any other character. They are EF BC 8B, EF BC 8D,
// EF BC 9D and EF BD 9C in UTF-8, 81 7B, 81 7C, 81 81 and 81 62 in code page
// 932; each two columns wide in either width.
inline unsigned char fullwidth_mark(Encoding encoding, const unsigned char* p,
                                    const unsigned char* end) {
  if (encoding == Encoding::utf8) {
    if (end - p < 3 || p[0] != 0xEF) return 0;
    if (p[1] == 0xBD) return p[2] == 0x9C ? '|' : 0;
    if (p[1] != 0xBC) return 0;
    return p[2] == 0x8B ? '+' : p[2] == 0x8D ? '-' : p[2] == 0x9D ? '=' : 0;
  }
  if (end - p < 2 || p[0] != 0x81) return 0;
  switch (p[1]) {
    case 0x7B:
      return '+';
    case 0x7C:
      return '-';
    case 0x81:
      return '=';
    case 0x62:
      return '|';
    default:
      return 0;
  }
}

// Returns line without its ANSI escape sequences: CSI (ESC [ parameters,
// intermediates, a final byte), OSC (ESC ] up to BEL or ESC \), and any other
// ESC with its intermediates and final byte; a sequence the line cuts off goes
// to its end. Without an ESC, line itself; else the bytes are kept in scratch.
std::string_view strip_escapes(std::string_view line, std::string& scratch);

}  // namespace vemaru::detail
