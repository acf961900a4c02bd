// Text in code page 932 and UTF-8: validation and conversion between the two,
// with Microsoft's mapping of code page 932 (0x815F <-> U+FF3C, 0x8160 <-> U+FF5E,
// 0x8191 <-> U+FFE0 ..., and the control bytes 0x00-0x1F and 0x7F as themselves).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vemaru {

// Tells whether bytes are well-formed UTF-8 (no overlong forms, surrogates or
// code points past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Where a conversion of text met something it could not carry over.
struct TextError {
  std::size_t offset = 0;  // byte offset of the offending character in the input
  std::size_t length = 0;  // its length in bytes
  bool unmappable = false;  // a real character the target lacks (else: bytes that are no character)
};

// Tells whether every byte sequence is a code page 932 character, as
// cp932_to_utf8() would carry it over.
bool is_valid_cp932(std::string_view bytes);

// Converts code page 932 bytes to UTF-8, appending to out. Returns the first
// sequence that is no code page 932 character, leaving out as far as it got.
std::optional<TextError> cp932_to_utf8(std::string_view bytes, std::string& out);

// Converts UTF-8 to code page 932, appending to out. Returns the first
// character without a code page 932 form, or the first ill-formed sequence.
std::optional<TextError> utf8_to_cp932(std::string_view bytes, std::string& out);

}  // namespace vemaru
