// Character boundaries in code page 932 and UTF-8.
//
// Code page 932: a lead byte (0x81-0x9F, 0xE0-0xFC) takes the next byte with it
// when that byte is a trail byte (0x40-0x7E, 0x80-0xFC); any other byte, and a
// lead byte without a trail, is one character by itself. So 0x5C and 0x7C after
// a lead byte are halves of a kanji, never a backslash or a bar.
// UTF-8: a well-formed sequence is one character; every byte that does not
// start one is one character by itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vemaru/conversion.h"
#include "vemaru/text.h"

namespace vemaru::detail {

// The boundaries come from the text unit of the platform layer.
using ::vemaru::is_cp932_lead;
using ::vemaru::is_cp932_trail;
using ::vemaru::is_valid_cp932;
using ::vemaru::is_valid_utf8;
using ::vemaru::kUtf8Incomplete;
using ::vemaru::skip_ascii;
using ::vemaru::utf8_check;

// Returns the length of the well-formed UTF-8 sequence at p, or 0 when none
// starts there, also when end cuts it off.
inline std::size_t utf8_sequence_length(const unsigned char* p, const unsigned char* end) {
  int n = utf8_check(p, end);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// Returns the length of the character that starts at p (p < end).
inline std::size_t char_length(Encoding encoding, const unsigned char* p,
                               const unsigned char* end) {
  if (*p < 0x80) return 1;
  if (encoding == Encoding::cp932)
    return is_cp932_lead(*p) && p + 1 < end && is_cp932_trail(p[1]) ? 2 : 1;
  std::size_t n = utf8_sequence_length(p, end);
  return n == 0 ? 1 : n;
}

// Tells whether bytes are characters of the encoding throughout: what a CSV in
// the source's encoding may carry without a warning.
inline bool is_character_data(Encoding encoding, std::string_view bytes) {
  return encoding == Encoding::cp932 ? is_valid_cp932(bytes) : is_valid_utf8(bytes);
}

// Counts the characters in [p, end).
std::size_t count_chars(Encoding encoding, const unsigned char* p, const unsigned char* end);

}  // namespace vemaru::detail
