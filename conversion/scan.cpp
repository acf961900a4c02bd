#include "scan.h"

#include <array>
#include <cstring>

#include "encoding.h"

namespace vemaru::detail {
namespace {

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

constexpr auto kCp932Table = make_cp932_table();
constexpr auto kUtf8Table = make_utf8_table();

constexpr bool is_cp932_bar_trail(unsigned char b) { return b == 0xA0 || b == 0xAB; }

// Calls visit(p) for every character of [p, end) that starts with 0x84 and has
// a second byte; visit returns false to stop.
template <typename Visit>
void each_cp932_box_lead(const unsigned char* p, const unsigned char* end, Visit visit) {
  // A line without the byte 0x84 holds no box character at all.
  if (std::memchr(p, 0x84, static_cast<std::size_t>(end - p)) == nullptr) return;
  while (p < end) {
    const unsigned char b = *p;
    if (b < 0x80) {
      ++p;
      continue;
    }
    if (is_cp932_lead(b) && p + 1 < end && is_cp932_trail(p[1])) {
      if (b == 0x84 && !visit(p)) return;
      p += 2;
    } else {
      ++p;
    }
  }
}

// Calls visit(p) for every E2 94 xx in [p, end). In UTF-8 a byte 0xE2 always
// starts a character: it is never a continuation byte.
template <typename Visit>
void each_utf8_box_lead(const unsigned char* p, const unsigned char* end, Visit visit) {
  while (end - p >= 3) {
    auto q = static_cast<const unsigned char*>(std::memchr(p, 0xE2, static_cast<std::size_t>(end - p - 2)));
    if (q == nullptr) return;
    if (q[1] == 0x94 && !visit(q)) return;
    p = q + 1;
  }
}

}  // namespace

unsigned box_class_cp932(unsigned char trail) { return kCp932Table[trail]; }
unsigned box_class_utf8(unsigned char third) { return kUtf8Table[third]; }

unsigned box_classes(Encoding encoding, const unsigned char* p, const unsigned char* end) {
  unsigned classes = 0;
  // A top corner decides the line whatever else it holds, so the scan stops there.
  if (encoding == Encoding::cp932) {
    each_cp932_box_lead(p, end, [&](const unsigned char* c) {
      classes |= kCp932Table[c[1]];
      return (classes & kTopCorner) == 0;
    });
  } else {
    each_utf8_box_lead(p, end, [&](const unsigned char* c) {
      classes |= kUtf8Table[c[2]];
      return (classes & kTopCorner) == 0;
    });
  }
  return classes;
}

void find_bars(Encoding encoding, const unsigned char* p, const unsigned char* end,
               std::vector<std::uint32_t>& offsets) {
  const unsigned char* begin = p;
  if (encoding == Encoding::cp932) {
    each_cp932_box_lead(p, end, [&](const unsigned char* c) {
      if (is_cp932_bar_trail(c[1])) offsets.push_back(static_cast<std::uint32_t>(c - begin));
      return true;
    });
  } else {
    each_utf8_box_lead(p, end, [&](const unsigned char* c) {
      if (c[2] == 0x82 || c[2] == 0x83) offsets.push_back(static_cast<std::uint32_t>(c - begin));
      return true;
    });
  }
}

}  // namespace vemaru::detail
