// The UTF-8 check in AVX2, 32 bytes at a time. Built with -mavx2 and called
// only on processors that have it.
#include <immintrin.h>

#include "kernels/utf8_parts.h"

namespace vemaru::detail {
namespace {

inline __m256i table(const std::uint8_t (&entries)[16]) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(entries)));
}

// The bytes of in moved up by n places, the last n of previous shifted in.
template <int n>
inline __m256i before_by(__m256i in, __m256i previous) {
  return _mm256_alignr_epi8(in, _mm256_permute2x128_si256(previous, in, 0x21), 16 - n);
}

}  // namespace

Utf8Part utf8_part_avx2(Utf8Before before, const unsigned char* p, const unsigned char* end,
                        bool at_end) {
  const __m256i before_high = table(utf8_rule::kBeforeHigh);
  const __m256i before_low = table(utf8_rule::kBeforeLow);
  const __m256i high = table(utf8_rule::kHigh);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  // (b - limit) > 0 saturated at the last three places: a lead byte there
  // whose sequence goes on past the block.
  const __m256i open_limits =
      _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                       -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xEF),
                       static_cast<char>(0xDF), static_cast<char>(0xBF));
  __m256i previous = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                      0, 0, 0, 0, 0, 0, 0, 0, static_cast<char>(before[0]),
                                      static_cast<char>(before[1]), static_cast<char>(before[2]));
  __m256i error = _mm256_setzero_si256();
  __m256i any = _mm256_setzero_si256();
  const unsigned char* const start = p;
  for (; end - p >= 32; p += 32) {
    const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    if (_mm256_movemask_epi8(in) == 0) {
      // ASCII: an error only where the block before left a sequence open.
      error = _mm256_or_si256(error, _mm256_subs_epu8(previous, open_limits));
      previous = in;
      continue;
    }
    any = _mm256_or_si256(any, in);
    const __m256i b1 = before_by<1>(in, previous);
    const __m256i b2 = before_by<2>(in, previous);
    const __m256i b3 = before_by<3>(in, previous);
    const __m256i pair = _mm256_and_si256(
        _mm256_and_si256(
            _mm256_shuffle_epi8(before_high, _mm256_and_si256(_mm256_srli_epi16(b1, 4), nibble)),
            _mm256_shuffle_epi8(before_low, _mm256_and_si256(b1, nibble))),
        _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(in, 4), nibble)));
    // The top bit set where b2 >= 0xE0 or b3 >= 0xF0: a continuation is wanted.
    const __m256i wanted = _mm256_and_si256(
        _mm256_or_si256(_mm256_subs_epu8(b2, _mm256_set1_epi8(static_cast<char>(0xE0 - 0x80))),
                        _mm256_subs_epu8(b3, _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80)))),
        _mm256_set1_epi8(static_cast<char>(0x80)));
    error = _mm256_or_si256(error, _mm256_xor_si256(pair, wanted));
    previous = in;
  }
  Utf8Part part;
  part.valid = _mm256_testz_si256(error, error) != 0;
  part.non_ascii = _mm256_movemask_epi8(any) != 0;
  // What is left of a block, and the end, the portable way.
  if (p > start) before = {p[-3], p[-2], p[-1]};
  const Utf8Part rest = utf8_part_portable(before, p, end, at_end);
  part.valid = part.valid && rest.valid;
  part.non_ascii = part.non_ascii || rest.non_ascii;
  return part;
}

}  // namespace vemaru::detail
