// Display widths of characters: in code page 932 a double-byte character takes
// two columns and a single byte one; in UTF-8 a character of East Asian Width
// W or F takes two and any other (box-drawing characters included) one; a
// byte that is no character takes one.
#pragma once

#include <string_view>

#include "vemaru/conversion.h"

namespace vemaru::detail {

// Tells whether a code point takes two display columns (East Asian Width W or F).
bool is_wide(char32_t c);

// Returns the display columns of the character that starts at p (p < end).
unsigned char_width(Encoding encoding, const unsigned char* p, const unsigned char* end);

// Tells whether the first (last) character of text, which starts on a character
// boundary, is two columns wide; false for empty text.
bool first_char_is_wide(Encoding encoding, std::string_view text);
bool last_char_is_wide(Encoding encoding, std::string_view text);

// Tells whether the first (last) character of text is of the scripts that a
// table's renderer wraps within words, drawn two columns wide: CJK ideographs,
// kana, Hangul, bopomofo, CJK symbols and the full-width forms; not the Greek,
// Cyrillic and box-drawing characters that code page 932 draws two columns
// wide, nor emoji. False for empty text.
bool first_char_is_unspaced(Encoding encoding, std::string_view text);
bool last_char_is_unspaced(Encoding encoding, std::string_view text);

}  // namespace vemaru::detail
