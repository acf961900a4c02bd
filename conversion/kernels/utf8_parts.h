// UTF-8 checked by position, in parts that can be checked apart.
//
// Whether a byte may stand where it does in UTF-8 depends only on it and the
// three bytes before it. So a text is well-formed exactly when none of its
// parts, each checked with the three bytes that come before it, holds an error
// and the text does not end inside a sequence; the parts can be checked on
// different threads and in any order. The rule at each position is a lookup
// of three nibbles (the byte before: its high and its low nibble; the byte:
// its high nibble) in tables of error bits, whose AND is nonzero for every
// pair of bytes that cannot follow each other, plus whether two or three
// bytes back a lead byte still wants this byte as a continuation. It accepts
// the same texts as utf8_check() read sequence by sequence: no overlong forms,
// surrogates or code points past U+10FFFF.
#pragma once

#include <array>
#include <cstdint>

namespace vemaru::detail {

// What a part showed.
struct Utf8Part {
  bool valid = true;       // no error at any of its positions
  bool non_ascii = false;  // some byte of 0x80 or more
};

// The three bytes before a part, the earliest first; zero (as ASCII) before
// the start of the text.
using Utf8Before = std::array<unsigned char, 3>;

// Checks the bytes [p, end) that follow before. With at_end the text ends at
// end, and a sequence cut off there is an error; p == end then checks only that.
using Utf8Kernel = Utf8Part (*)(Utf8Before before, const unsigned char* p, const unsigned char* end,
                                bool at_end);

Utf8Part utf8_part_portable(Utf8Before before, const unsigned char* p, const unsigned char* end,
                            bool at_end);
#if defined(__x86_64__) || defined(__i386__)
Utf8Part utf8_part_avx2(Utf8Before before, const unsigned char* p, const unsigned char* end,
                        bool at_end);
#endif

// Returns the fastest kernel this processor runs (the portable one when the
// tests ask for it).
Utf8Kernel utf8_part_kernel();

// Returns the three bytes before end, for the part that follows [p, end),
// which followed before.
inline Utf8Before utf8_before_end(Utf8Before before, const unsigned char* p,
                                  const unsigned char* end) {
  for (; p < end; ++p) before = {before[1], before[2], *p};
  return before;
}

// The error bits of the rule; exposed for the kernels.
namespace utf8_rule {
inline constexpr std::uint8_t kTooShort = 1 << 0;      // a lead not followed by a continuation
inline constexpr std::uint8_t kTooLong = 1 << 1;       // a continuation after ASCII
inline constexpr std::uint8_t kOverlong3 = 1 << 2;     // E0 80-9F
inline constexpr std::uint8_t kTooLarge = 1 << 3;      // F4 90-BF, F5-FF 90-BF
inline constexpr std::uint8_t kSurrogate = 1 << 4;     // ED A0-BF
inline constexpr std::uint8_t kOverlong2 = 1 << 5;     // C0-C1 80-BF
inline constexpr std::uint8_t kTooLarge1000 = 1 << 6;  // F5-FF 80-8F
inline constexpr std::uint8_t kOverlong4 = 1 << 6;     // F0 80-8F (the same bit: both need F_ 8_)
inline constexpr std::uint8_t kTwoConts = 1 << 7;      // a continuation after a continuation
inline constexpr std::uint8_t kCarry = kTooShort | kTooLong | kTwoConts;

// By the high nibble of the byte before.
inline constexpr std::uint8_t kBeforeHigh[16] = {
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,  // 0_______
    kTwoConts,
    kTwoConts,
    kTwoConts,
    kTwoConts,                                           // 10______
    kTooShort | kOverlong2,                              // 1100____
    kTooShort,                                           // 1101____
    kTooShort | kOverlong3 | kSurrogate,                 // 1110____
    kTooShort | kTooLarge | kTooLarge1000 | kOverlong4,  // 1111____
};
// By the low nibble of the byte before.
inline constexpr std::uint8_t kBeforeLow[16] = {
    kCarry | kOverlong3 | kOverlong2 | kOverlong4,  // ____0000
    kCarry | kOverlong2,                            // ____0001
    kCarry,
    kCarry,
    kCarry | kTooLarge,  // ____0100
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000 | kSurrogate,  // ____1101
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
};
// By the high nibble of the byte itself.
inline constexpr std::uint8_t kHigh[16] = {
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,                                                                    // 0_______
    kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4,  // 1000____
    kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge,                   // 1001____
    kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,                   // 1010____
    kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,                   // 1011____
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,  // 11______
};

// Returns the error bits at a byte b0 that follows b3 b2 b1 (zero for none).
// kTwoConts is expected where a lead two or three bytes back wants b0 as its
// third or fourth byte: there it cancels, and its absence is the error.
constexpr std::uint8_t error_at(unsigned char b3, unsigned char b2, unsigned char b1,
                                unsigned char b0) {
  const std::uint8_t pair = kBeforeHigh[b1 >> 4] & kBeforeLow[b1 & 0x0F] & kHigh[b0 >> 4];
  const std::uint8_t wanted = (b2 >= 0xE0 || b3 >= 0xF0) ? kTwoConts : 0;
  return static_cast<std::uint8_t>(pair ^ wanted);
}
}  // namespace utf8_rule

}  // namespace vemaru::detail
