// Bit masks of 64-byte blocks: bit i of a mask says something of byte i.
//
// One pass over the input computes, per block, where lines end and where the
// box-drawing characters that classify lines are. Code page 932 needs one more
// step, the character boundaries: see second_bytes().
#pragma once

#include <cstdint>

#include "vemaru/conversion.h"
#include "vemaru/text.h"

namespace vemaru::detail {

inline constexpr int kBlockSize = 64;

// What a block holds. The box masks mark the first byte of a character of
// their class; for code page 932 they are raw until second_bytes() is applied.
struct BlockMasks {
  std::uint64_t lf = 0;
  std::uint64_t cr = 0;
  std::uint64_t special = 0;  // ',' and '"', which make a cell quoted
  std::uint64_t high = 0;     // bytes 0x80 and up
  // Code page 932: lead bytes (0x81-0x9F, 0xE0-0xFC). UTF-8: bytes 0xC0 and
  // up, the only ones that can start a sequence of several bytes.
  std::uint64_t lead = 0;
  std::uint64_t top = 0;     // ┌ ┏
  std::uint64_t bottom = 0;  // └ ┗
  std::uint64_t tee = 0;     // ├ ┣ ┠ ┝
  std::uint64_t bar = 0;     // │ ┃
};

// Fills masks for the 64 bytes at p, which must be followed by two readable
// bytes: a box character's class is in its second (code page 932) or third
// (UTF-8) byte. For code page 932 a box mask bit means 0x84 followed by a
// byte of the class, wherever the pair stands.
using MaskKernel = void (*)(const unsigned char* p, BlockMasks& masks);

void masks_cp932_portable(const unsigned char* p, BlockMasks& masks);
void masks_utf8_portable(const unsigned char* p, BlockMasks& masks);
#if defined(__x86_64__) || defined(__i386__)
void masks_cp932_avx2(const unsigned char* p, BlockMasks& masks);
void masks_utf8_avx2(const unsigned char* p, BlockMasks& masks);
#endif

// Where code page 932 characters have their second byte, from the lead-byte
// mask; carries what it needs from block to block.
//
// Every lead byte is also a valid trail byte, so a run of lead bytes pairs off
// from its first byte: the bytes at odd offsets in the run are second bytes,
// and so is the byte after a run of odd length (when it can be a trail byte,
// which only matters for bytes no scan here looks at). The byte before a run
// always ends a character, so every run starts on a boundary.
class SecondBytes {
 public:
  // Returns the second bytes of the block whose lead mask is lead.
  std::uint64_t next(std::uint64_t lead) {
    constexpr std::uint64_t kEven = 0x5555555555555555u;
    constexpr std::uint64_t kOdd = ~kEven;
    std::uint64_t starts = lead & ~(lead << 1 | previous_lead_);
    std::uint64_t even_starts = starts & kEven;
    std::uint64_t odd_starts = starts & kOdd;
    // A run that goes on from the last block counts as starting at bit 0
    // when an even number of its bytes came before, else at bit -1; the
    // odd case also marks bit 0 when the run ended right at the last block.
    if (odd_so_far_) {
      odd_starts |= 1;
    } else if (previous_lead_ && (lead & 1)) {
      even_starts |= 1;
    }
    // Adding a run's start bit carries through the run and stops just past
    // it: sum ^ lead covers the run and the byte after it.
    const std::uint64_t even_runs = (lead + even_starts) ^ lead;
    std::uint64_t odd_sum;
    odd_so_far_ = __builtin_add_overflow(lead, odd_starts, &odd_sum);
    const std::uint64_t odd_runs = odd_sum ^ lead;
    previous_lead_ = lead >> 63;
    return (even_runs & kOdd) | (odd_runs & kEven);
  }

  // Forgets the run in progress: a line end, which is no lead byte, ends it.
  void reset() {
    previous_lead_ = 0;
    odd_so_far_ = false;
  }

 private:
  std::uint64_t previous_lead_ = 0;  // the last block ended in a lead byte
  bool odd_so_far_ = false;          // its run had an odd number of bytes
};

// What the bytes of a short line hold, bit i for byte i.
struct LineMasks {
  // Every byte of a space (' ') or of an ideographic space (U+3000: 0x81 0x40
  // in code page 932 where 0x81 starts a character, E3 80 80 in UTF-8).
  std::uint64_t blank = 0;
  std::uint64_t quote = 0;    // '"'
  std::uint64_t special = 0;  // ',' and '"'

  bool operator==(const LineMasks&) const = default;
};

// Fills masks for the 64 bytes at p, a line that starts at p (a character
// starts there) in the encoding; bytes past the 64 count for nothing. One
// character at a time, or (the fastest) 16 bytes at a time where the
// processor has SSE2, as every x86-64 has.
LineMasks line_masks_portable(const unsigned char* p, Encoding encoding);
LineMasks line_masks(const unsigned char* p, Encoding encoding);
#if defined(__SSE2__)
LineMasks line_masks_sse2(const unsigned char* p, Encoding encoding);
#endif
#if defined(__x86_64__) || defined(__i386__)
LineMasks line_masks_avx2(const unsigned char* p, Encoding encoding);
#endif

// Makes the masks of the short line at p from the bits of its spaces, its
// quotes, its commas and quotes, the first bytes of its ideographic spaces
// (0x81, E3) and the bytes that follow them there (0x40, 80): the vector
// kernels' last step.
inline LineMasks line_masks_from(const unsigned char* p, Encoding encoding, std::uint64_t space,
                                 std::uint64_t quote, std::uint64_t special, std::uint64_t first,
                                 std::uint64_t second) {
  LineMasks m{space, quote, special};
  if (encoding == Encoding::cp932) {
    // 0x81 0x40 where 0x81 starts a character: lead bytes are also trail
    // bytes, so a run of them pairs off from its start, and the 0x81 is a
    // second byte after an odd run. Few lines hold one, so each is looked
    // at by itself.
    std::uint64_t starts = first & (second >> 1);
    for (std::uint64_t left = starts; left != 0; left &= left - 1) {
      const unsigned at = static_cast<unsigned>(__builtin_ctzll(left));
      unsigned run = 0;
      while (run < at && is_cp932_lead(p[at - run - 1])) ++run;
      if (run % 2 != 0) starts &= ~(std::uint64_t{1} << at);
    }
    m.blank |= starts | starts << 1;
  } else {
    // E3 is never a continuation byte, so E3 80 80 is always a character.
    const std::uint64_t starts = first & (second >> 1) & (second >> 2);
    m.blank |= starts | starts << 1 | starts << 2;
  }
  return m;
}

// The short-line kernel in use: the fastest this processor runs, as
// line_masks() calls it; for loops that take the masks of many lines.
using LineMaskKernel = LineMasks (*)(const unsigned char* p, Encoding encoding);
LineMaskKernel line_mask_kernel();

// The kernels in use for each encoding: the fastest this processor runs.
MaskKernel cp932_kernel();
MaskKernel utf8_kernel();

// Makes the scanner and the UTF-8 check use the portable kernels (true) or
// the fastest (false); for tests.
void use_portable_kernels(bool portable);
// Tells whether the AVX2 kernels are in use: the processor has AVX2 and the
// portable kernels were not asked for.
bool use_avx2();

}  // namespace vemaru::detail
