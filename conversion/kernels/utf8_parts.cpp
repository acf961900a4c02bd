#include "kernels/utf8_parts.h"

#include <cstring>

#include "kernels/block_masks.h"

namespace vemaru::detail {

Utf8Part utf8_part_portable(Utf8Before before, const unsigned char* p, const unsigned char* end,
                            bool at_end) {
  Utf8Part part;
  unsigned char b3 = before[0], b2 = before[1], b1 = before[2];
  std::uint8_t error = 0;
  while (p < end) {
    // Eight ASCII bytes after three that leave no sequence open hold no error.
    if (end - p >= 8 && b1 < 0xC0 && b2 < 0xE0 && b3 < 0xF0) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      if ((word & 0x8080808080808080u) == 0) {
        p += 8;
        b3 = p[-3], b2 = p[-2], b1 = p[-1];
        continue;
      }
    }
    const unsigned char b0 = *p++;
    if (b0 >= 0x80) part.non_ascii = true;
    error |= utf8_rule::error_at(b3, b2, b1, b0);
    b3 = b2, b2 = b1, b1 = b0;
  }
  // Past the end of the text stands, as it were, one more ASCII byte: it is
  // an error exactly when a sequence was left open.
  if (at_end) error |= utf8_rule::error_at(b3, b2, b1, 0);
  part.valid = error == 0;
  return part;
}

Utf8Kernel utf8_part_kernel() {
#if defined(__x86_64__) || defined(__i386__)
  if (use_avx2()) return utf8_part_avx2;
#endif
  return utf8_part_portable;
}

}  // namespace vemaru::detail
