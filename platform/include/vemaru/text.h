// Text in code page 932 and UTF-8: character boundaries, validation and
// conversion between the two,
// with Microsoft's mapping of code page 932 (0x815F <-> U+FF3C, 0x8160 <-> U+FF5E,
// 0x8191 <-> U+FFE0 ..., and the control bytes 0x00-0x1F and 0x7F as themselves).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vemaru {

// Character boundaries. Code page 932: a lead byte (0x81-0x9F, 0xE0-0xFC)
// takes the next byte with it when that byte is a trail byte (0x40-0x7E,
// 0x80-0xFC); any other byte, and a lead byte without a trail, is one
// character by itself. UTF-8: a well-formed sequence is one character.

constexpr bool is_cp932_lead(unsigned char b) {
  return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

constexpr bool is_cp932_trail(unsigned char b) {
  return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC);
}

// What utf8_check() says of bytes that begin a well-formed sequence but stop short.
inline constexpr int kUtf8Incomplete = -1;

// Returns the length (1 to 4) of the well-formed UTF-8 sequence at p (p < end),
// 0 when none starts there, or kUtf8Incomplete when [p, end) is the start of a
// well-formed sequence that end cuts off.
int utf8_check(const unsigned char* p, const unsigned char* end);

// Returns the code point of the well-formed UTF-8 sequence of n bytes at p.
constexpr char32_t decode_utf8(const unsigned char* p, std::size_t n) {
  switch (n) {
    case 1:
      return p[0];
    case 2:
      return (p[0] & 0x1Fu) << 6 | (p[1] & 0x3Fu);
    case 3:
      return (p[0] & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
    default:
      return (p[0] & 0x07u) << 18 | (p[1] & 0x3Fu) << 12 | (p[2] & 0x3Fu) << 6 | (p[3] & 0x3Fu);
  }
}

// Skips ASCII, eight bytes at a time; returns the first byte of 0x80 or more, or end.
const unsigned char* skip_ascii(const unsigned char* p, const unsigned char* end);

// Tells whether bytes are well-formed UTF-8 (no overlong forms, surrogates or
// code points past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Where a conversion of text met something it could not carry over.
struct TextError {
  std::size_t offset = 0;   // byte offset of the offending character in the input
  std::size_t length = 0;   // its length in bytes
  bool unmappable = false;  // a real character the target lacks (else: bytes that are no character)
};

// Tells whether every byte sequence is a code page 932 character, as
// cp932_to_utf8() would carry it over.
bool is_valid_cp932(std::string_view bytes);

// Returns the row of lead in cp932_character_bits(): 0-30 for 0x81-0x9F, 31-59
// for 0xE0-0xFC.
constexpr unsigned cp932_lead_row(unsigned char lead) {
  return lead <= 0x9F ? lead - 0x81u : lead - 0xE0u + 31;
}

// The row of cp932_character_bits() that holds the single bytes.
inline constexpr unsigned kCp932SingleRow = 60;

// Returns the code page 932 characters as bits, four 64-bit words a row: bit b
// of row cp932_lead_row(lead) says whether lead b is a character, bit b of row
// kCp932SingleRow whether the single byte b is one. is_valid_cp932() reads the
// same bits.
const std::uint64_t* cp932_character_bits();

// Converts code page 932 bytes to UTF-8, appending to out. Returns the first
// sequence that is no code page 932 character, leaving out as far as it got.
std::optional<TextError> cp932_to_utf8(std::string_view bytes, std::string& out);

// Appends text to out as well-formed UTF-8: code page 932 bytes converted, or
// UTF-8 copied, each sequence that is no character of the encoding written as
// U+FFFD (in UTF-8 one for each maximal start of a sequence, as Unicode
// advises). Returns true when some sequence was.
bool cp932_to_utf8_replacing(std::string_view bytes, std::string& out);
bool utf8_replacing(std::string_view bytes, std::string& out);

// Converts UTF-8 to code page 932, appending to out. Returns the first
// character without a code page 932 form, or the first ill-formed sequence.
std::optional<TextError> utf8_to_cp932(std::string_view bytes, std::string& out);

}  // namespace vemaru
