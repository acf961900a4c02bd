/*
 * Turns 64 bytes into bit masks, bit i for byte i, and picks at run time the kernel that does it.
 * The portable block kernels share common_masks() and add lead bytes and box classes; the line
 * kernels find blanks, quotes and commas. The selectors ask use_avx2(), which joins what the
 * processor can do with the portable_only flag, and otherwise fall back to a kernel that needs
 * less of it.
 */
#include "kernels/block_masks.h"

#include <atomic>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kernels/box_classes.h"
#include "kernels/chars.h"

namespace vemaru::detail {
namespace {

std::atomic<bool> portable_only{false};

bool has_avx2() {
#if defined(__x86_64__) || defined(__i386__)
  // Static, so the processor is asked once and later calls reuse the answer.
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
#else
  return false;
#endif
}

void set_class(BlockMasks& m, unsigned cls, std::uint64_t bit) {
  if (cls & kTopCorner) m.top |= bit;
  if (cls & kBottomCorner) m.bottom |= bit;
  if (cls & kLeftTee) m.tee |= bit;
  if (cls & kBar) m.bar |= bit;
}

void common_masks(const unsigned char* p, BlockMasks& m) {
  // Starts from zero because everything after only ORs bits in; a reused m would otherwise keep
  // bits of its last block.
  m = BlockMasks{};
  for (int i = 0; i < kBlockSize; ++i) {
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (p[i] == '\n') m.lf |= bit;
    if (p[i] == '\r') m.cr |= bit;
    if (p[i] == ',' || p[i] == '"') m.special |= bit;
    if (p[i] >= 0x80) m.high |= bit;
  }
}

}  // namespace

void masks_cp932_portable(const unsigned char* p, BlockMasks& m) {
  common_masks(p, m);
  for (int i = 0; i < kBlockSize; ++i) {
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (is_cp932_lead(p[i])) m.lead |= bit;
    // At i = 63 this reads p[64], hence the readable bytes required past the block. The 0x84 may
    // itself be a second byte, so the bit stays raw here.
    if (p[i] == 0x84) set_class(m, box_class_cp932(p[i + 1]), bit);
  }
}

void masks_utf8_portable(const unsigned char* p, BlockMasks& m) {
  common_masks(p, m);
  for (int i = 0; i < kBlockSize; ++i) {
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (p[i] >= 0xC0) m.lead |= bit;
    if (p[i] == 0xE2 && p[i + 1] == 0x94) set_class(m, box_class_utf8(p[i + 2]), bit);
  }
}

LineMasks line_masks_portable(const unsigned char* p, Encoding encoding) {
  LineMasks m;
  for (int i = 0; i < kBlockSize; ++i) {
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (p[i] == ' ') m.blank |= bit;
    if (p[i] == '"') m.quote |= bit;
    if (p[i] == ',' || p[i] == '"') m.special |= bit;
  }
  // Ideographic spaces where a character starts, walking the characters.
  const unsigned char* const end = p + kBlockSize;
  const bool cp932 = encoding == Encoding::cp932;
  for (const unsigned char* c = p; c < end;) {
    // A character cut off by end counts as one byte, so an ideographic space that straddles the
    // block's end sets no bit.
    const std::size_t n = char_length(encoding, c, end);
    const bool ideographic = cp932 ? n == 2 && c[0] == 0x81 && c[1] == 0x40
                                   : n == 3 && c[0] == 0xE3 && c[1] == 0x80 && c[2] == 0x80;
    // Marks all n bytes: with n = 3 at offset 5, 0b111 << 5 sets bits 5 to 7.
    if (ideographic) m.blank |= ((std::uint64_t{1} << n) - 1) << (c - p);
    c += n;
  }
  return m;
}

#if defined(__SSE2__)
LineMasks line_masks_sse2(const unsigned char* p, Encoding encoding) {
  std::uint64_t space = 0, quote = 0, special = 0, first = 0, second = 0;
  const bool cp932 = encoding == Encoding::cp932;
  // The ideographic space's first byte, and the byte that follows it.
  const __m128i first_byte = _mm_set1_epi8(static_cast<char>(cp932 ? 0x81 : 0xE3));
  const __m128i second_byte = _mm_set1_epi8(static_cast<char>(cp932 ? 0x40 : 0x80));
  for (int i = 0; i < kBlockSize; i += 16) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i quotes = _mm_cmpeq_epi8(b, _mm_set1_epi8('"'));
    const auto bits = [i](__m128i eq) {
      // Widened to 64 bits before the shift, since i reaches 48.
      return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(eq))) << i;
    };
    space |= bits(_mm_cmpeq_epi8(b, _mm_set1_epi8(' ')));
    quote |= bits(quotes);
    special |= bits(_mm_or_si128(quotes, _mm_cmpeq_epi8(b, _mm_set1_epi8(','))));
    first |= bits(_mm_cmpeq_epi8(b, first_byte));
    second |= bits(_mm_cmpeq_epi8(b, second_byte));
  }
  return line_masks_from(p, encoding, space, quote, special, first, second);
}
#endif

LineMaskKernel line_mask_kernel() {
#if defined(__x86_64__) || defined(__i386__)
  if (use_avx2()) return line_masks_avx2;
#endif
#if defined(__SSE2__)
  // Relaxed is enough: the flag publishes no other data.
  if (!portable_only.load(std::memory_order_relaxed)) return line_masks_sse2;
#endif
  return line_masks_portable;
}

LineMasks line_masks(const unsigned char* p, Encoding encoding) {
  return line_mask_kernel()(p, encoding);
}

bool use_avx2() { return has_avx2() && !portable_only.load(std::memory_order_relaxed); }

MaskKernel cp932_kernel() {
#if defined(__x86_64__) || defined(__i386__)
  if (use_avx2()) return masks_cp932_avx2;
#endif
  // There is no SSE2 block kernel, so without AVX2 the portable one runs.
  return masks_cp932_portable;
}

MaskKernel utf8_kernel() {
#if defined(__x86_64__) || defined(__i386__)
  if (use_avx2()) return masks_utf8_avx2;
#endif
  return masks_utf8_portable;
}

// Affects later selections only; a kernel pointer already fetched stays as it was.
void use_portable_kernels(bool portable) { portable_only.store(portable); }

}  // namespace vemaru::detail
