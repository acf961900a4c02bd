/*
 * Counts characters by stepping with char_length(), so p must stand on a character boundary.
 */
#include "kernels/chars.h"

namespace vemaru::detail {

std::size_t count_chars(Encoding encoding, const unsigned char* p, const unsigned char* end) {
  std::size_t count = 0;
  while (p < end) {
    p += char_length(encoding, p, end);
    ++count;
  }
  return count;
}

}  // namespace vemaru::detail
