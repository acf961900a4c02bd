// Characters as the grid reading sees them: display widths, the arms of
// box-drawing characters, and the escape sequences of terminals.
//
// Widths are display columns: in code page 932 a double-byte character takes
// two and a single byte one; in UTF-8 a character of East Asian Width W or F
// takes two and any other (box-drawing characters included) one; a byte that
// is no character takes one. A tab reaches the next multiple of eight.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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

// One character of a line.
struct GridChar {
  std::uint32_t size = 1;   // in bytes
  std::uint32_t width = 1;  // in display columns, at a column that is not a tab stop's concern
  std::uint8_t arms = 0;    // BoxArm bits; 0 for anything but a box-drawing character
};

// Returns the character that starts at p (p < end).
GridChar grid_char(Encoding encoding, const unsigned char* p, const unsigned char* end);

// Returns the arms of the box-drawing character U+2500 + index (index < 128).
std::uint8_t box_arms(unsigned index);

// Tells whether the first (last) character of text, which starts on a character
// boundary, is two columns wide; false for empty text.
bool first_char_is_wide(Encoding encoding, std::string_view text);
bool last_char_is_wide(Encoding encoding, std::string_view text);

// Returns line without its ANSI escape sequences: CSI (ESC [ parameters,
// intermediates, a final byte), OSC (ESC ] up to BEL or ESC \), and any other
// ESC with its intermediates and final byte; a sequence the line cuts off goes
// to its end. Without an ESC, line itself; else the bytes are kept in scratch.
std::string_view strip_escapes(std::string_view line, std::string& scratch);

}  // namespace vemaru::detail
