// What a line's box-drawing characters make of it, and where its bars are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vemaru/conversion.h"

namespace vemaru::detail {

// The classes of box-drawing characters that a line can hold, as bits.
enum BoxClass : std::uint8_t {
  kTopCorner = 1,     // ┌ ┏
  kBottomCorner = 2,  // └ ┗
  kLeftTee = 4,       // ├ ┣ ┠ ┝
  kBar = 8,           // │ ┃
};

// The role of a line in a table, decided by the first of its classes in this order.
enum class LineKind : std::uint8_t { other, top_border, bottom_border, separator, content };

constexpr LineKind kind_of(unsigned classes) {
  if (classes & kTopCorner) return LineKind::top_border;
  if (classes & kBottomCorner) return LineKind::bottom_border;
  if (classes & kLeftTee) return LineKind::separator;
  if (classes & kBar) return LineKind::content;
  return LineKind::other;
}

// Returns the box class of the character whose bytes start at p, given that it
// is the lead byte of a box-drawing character's encoding (0x84 in code page 932,
// 0xE2 0x94 in UTF-8); 0 for every other character.
unsigned box_class_cp932(unsigned char trail);
unsigned box_class_utf8(unsigned char third);

// Returns the box classes present in [p, end), counting whole characters only.
unsigned box_classes(Encoding encoding, const unsigned char* p, const unsigned char* end);

// Length in bytes of a bar (│ or ┃) in the encoding.
constexpr std::size_t bar_size(Encoding encoding) { return encoding == Encoding::cp932 ? 2 : 3; }

// Appends to offsets the byte offset of every bar in [p, end), in ascending order.
void find_bars(Encoding encoding, const unsigned char* p, const unsigned char* end,
               std::vector<std::uint32_t>& offsets);

}  // namespace vemaru::detail
