// The mask kernels in AVX2: two 32-byte halves per block. Built with -mavx2
// and called only on processors that have it.
#include <immintrin.h>

#include "kernels/block_masks.h"

namespace vemaru::detail {
namespace {

// (b - lo) <= (hi - lo) as unsigned bytes: b in [lo, hi].
inline __m256i in_range(__m256i b, char lo, char hi) {
  const __m256i shifted = _mm256_sub_epi8(b, _mm256_set1_epi8(lo));
  return _mm256_cmpeq_epi8(_mm256_min_epu8(shifted, _mm256_set1_epi8(static_cast<char>(hi - lo))),
                           shifted);
}

inline std::uint64_t bits(__m256i low, __m256i high) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(low)) |
         static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(high))) << 32;
}

// Looks each byte's low nibble up in table: one table entry per nibble, the
// same in both 128-bit lanes, as vpshufb wants.
inline __m256i lookup(__m256i nibbles, const std::uint8_t (&table)[16]) {
  const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(table));
  return _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(t), nibbles);
}

// Class bits of a byte, placed where movemask reads them: bit 7 top corner,
// 6 bottom corner, 5 left tee, 4 bar.
constexpr std::uint8_t kTop = 0x80, kBottom = 0x40, kTee = 0x20, kBar = 0x10;

struct Half {
  __m256i bytes, lf, cr, special, lead, cls;
};

inline Half common(__m256i b) {
  Half h;
  h.bytes = b;  // movemask reads bit 7 of each byte: the bytes 0x80 and up
  h.lf = _mm256_cmpeq_epi8(b, _mm256_set1_epi8('\n'));
  h.cr = _mm256_cmpeq_epi8(b, _mm256_set1_epi8('\r'));
  h.special = _mm256_or_si256(_mm256_cmpeq_epi8(b, _mm256_set1_epi8(',')),
                              _mm256_cmpeq_epi8(b, _mm256_set1_epi8('"')));
  return h;
}

// The class of the code page 932 box characters 0x84 0xA0 ... 0x84 0xBA by
// their second byte: high nibble A or B, low nibble looked up.
inline Half cp932_half(const unsigned char* p) {
  static constexpr std::uint8_t kA[16] = {kBar, kTop, 0, 0,    kBottom, kTee, 0, 0,
                                          0,    0,    0, kBar, kTop,    0,    0, kBottom};
  static constexpr std::uint8_t kB[16] = {kTee, 0, 0, 0, 0, kTee, 0, 0, 0, 0, kTee, 0, 0, 0, 0, 0};
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
  Half h = common(b);
  h.lead = _mm256_or_si256(in_range(b, static_cast<char>(0x81), static_cast<char>(0x9F)),
                           in_range(b, static_cast<char>(0xE0), static_cast<char>(0xFC)));
  const __m256i low = _mm256_and_si256(next, _mm256_set1_epi8(0x0F));
  const __m256i high = _mm256_and_si256(_mm256_srli_epi16(next, 4), _mm256_set1_epi8(0x0F));
  const __m256i in_a =
      _mm256_and_si256(_mm256_cmpeq_epi8(high, _mm256_set1_epi8(0x0A)), lookup(low, kA));
  const __m256i in_b =
      _mm256_and_si256(_mm256_cmpeq_epi8(high, _mm256_set1_epi8(0x0B)), lookup(low, kB));
  const __m256i lead_84 = _mm256_cmpeq_epi8(b, _mm256_set1_epi8(static_cast<char>(0x84)));
  h.cls = _mm256_and_si256(lead_84, _mm256_or_si256(in_a, in_b));
  return h;
}

// The class of U+2502 ... U+2523 (E2 94 82 ... E2 94 A3) by their third byte:
// high nibble 8, 9 or A, low nibble looked up.
inline Half utf8_half(const unsigned char* p) {
  static constexpr std::uint8_t k8[16] = {0, 0, kBar, kBar, 0,    0, 0, 0,
                                          0, 0, 0,    0,    kTop, 0, 0, kTop};
  static constexpr std::uint8_t k9[16] = {0, 0, 0, 0, kBottom, 0,    0, kBottom,
                                          0, 0, 0, 0, kTee,    kTee, 0, 0};
  static constexpr std::uint8_t kA[16] = {kTee, 0, 0, kTee, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
  const __m256i third = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2));
  Half h = common(b);
  h.lead = _mm256_cmpeq_epi8(_mm256_max_epu8(b, _mm256_set1_epi8(static_cast<char>(0xC0))), b);
  const __m256i low = _mm256_and_si256(third, _mm256_set1_epi8(0x0F));
  const __m256i high = _mm256_and_si256(_mm256_srli_epi16(third, 4), _mm256_set1_epi8(0x0F));
  __m256i cls = _mm256_and_si256(_mm256_cmpeq_epi8(high, _mm256_set1_epi8(0x08)), lookup(low, k8));
  cls = _mm256_or_si256(
      cls, _mm256_and_si256(_mm256_cmpeq_epi8(high, _mm256_set1_epi8(0x09)), lookup(low, k9)));
  cls = _mm256_or_si256(
      cls, _mm256_and_si256(_mm256_cmpeq_epi8(high, _mm256_set1_epi8(0x0A)), lookup(low, kA)));
  const __m256i prefix =
      _mm256_and_si256(_mm256_cmpeq_epi8(b, _mm256_set1_epi8(static_cast<char>(0xE2))),
                       _mm256_cmpeq_epi8(second, _mm256_set1_epi8(static_cast<char>(0x94))));
  h.cls = _mm256_and_si256(prefix, cls);
  return h;
}

inline void combine(const Half& lo, const Half& hi, BlockMasks& m) {
  m.lf = bits(lo.lf, hi.lf);
  m.cr = bits(lo.cr, hi.cr);
  m.special = bits(lo.special, hi.special);
  m.high = bits(lo.bytes, hi.bytes);
  m.lead = bits(lo.lead, hi.lead);
  // movemask reads bit 7; adding a byte to itself moves the next class bit there.
  __m256i a = lo.cls, b = hi.cls;
  m.top = bits(a, b);
  a = _mm256_add_epi8(a, a), b = _mm256_add_epi8(b, b);
  m.bottom = bits(a, b);
  a = _mm256_add_epi8(a, a), b = _mm256_add_epi8(b, b);
  m.tee = bits(a, b);
  a = _mm256_add_epi8(a, a), b = _mm256_add_epi8(b, b);
  m.bar = bits(a, b);
}

}  // namespace

void masks_cp932_avx2(const unsigned char* p, BlockMasks& m) {
  combine(cp932_half(p), cp932_half(p + 32), m);
}

void masks_utf8_avx2(const unsigned char* p, BlockMasks& m) {
  combine(utf8_half(p), utf8_half(p + 32), m);
}

LineMasks line_masks_avx2(const unsigned char* p, Encoding encoding) {
  const bool cp932 = encoding == Encoding::cp932;
  // The ideographic space's first byte, and the byte that follows it.
  const __m256i first_byte = _mm256_set1_epi8(static_cast<char>(cp932 ? 0x81 : 0xE3));
  const __m256i second_byte = _mm256_set1_epi8(static_cast<char>(cp932 ? 0x40 : 0x80));
  const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  const auto eq = [](__m256i b, char c) { return _mm256_cmpeq_epi8(b, _mm256_set1_epi8(c)); };
  const __m256i quote_lo = eq(lo, '"'), quote_hi = eq(hi, '"');
  return line_masks_from(
      p, encoding, bits(eq(lo, ' '), eq(hi, ' ')), bits(quote_lo, quote_hi),
      bits(_mm256_or_si256(quote_lo, eq(lo, ',')), _mm256_or_si256(quote_hi, eq(hi, ','))),
      bits(_mm256_cmpeq_epi8(lo, first_byte), _mm256_cmpeq_epi8(hi, first_byte)),
      bits(_mm256_cmpeq_epi8(lo, second_byte), _mm256_cmpeq_epi8(hi, second_byte)));
}

}  // namespace vemaru::detail
