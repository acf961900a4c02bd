// The box-drawing characters that classify a line in the format reading,
// as classes of bits, by the byte that tells them apart.
#pragma once

#include <array>
#include <cstdint>

namespace vemaru::detail {

// The classes of box-drawing characters that a line can hold, as bits.
enum BoxClass : std::uint8_t {
  kTopCorner = 1,     // ┌ ┏
  kBottomCorner = 2,  // └ ┗
  kLeftTee = 4,       // ├ ┣ ┠ ┝
  kBar = 8,           // │ ┃
};

// Second bytes after 0x84 in code page 932.
constexpr std::array<std::uint8_t, 256> make_cp932_table() {
  std::array<std::uint8_t, 256> t{};
  t[0xA1] = t[0xAC] = kTopCorner;
  t[0xA4] = t[0xAF] = kBottomCorner;
  t[0xA5] = t[0xB0] = t[0xB5] = t[0xBA] = kLeftTee;
  t[0xA0] = t[0xAB] = kBar;
  return t;
}

// Third bytes after 0xE2 0x94 in UTF-8 (U+2500 + third - 0x80).
constexpr std::array<std::uint8_t, 256> make_utf8_table() {
  std::array<std::uint8_t, 256> t{};
  t[0x8C] = t[0x8F] = kTopCorner;
  t[0x94] = t[0x97] = kBottomCorner;
  t[0x9C] = t[0xA3] = t[0xA0] = t[0x9D] = kLeftTee;
  t[0x82] = t[0x83] = kBar;
  return t;
}

inline constexpr auto kCp932Table = make_cp932_table();
inline constexpr auto kUtf8Table = make_utf8_table();

// Returns the box class of the character 0x84 trail in code page 932, or of
// E2 94 third in UTF-8; 0 for any other.
inline unsigned box_class_cp932(unsigned char trail) { return kCp932Table[trail]; }
inline unsigned box_class_utf8(unsigned char third) { return kUtf8Table[third]; }

}  // namespace vemaru::detail
