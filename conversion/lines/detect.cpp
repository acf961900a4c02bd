// EncodingDetector: the encoding of a source told from its bytes.
#include <algorithm>
#include <cstring>

#include "kernels/utf8_parts.h"
#include "vemaru/conversion.h"

namespace vemaru {

bool EncodingDetector::feed(std::string_view bytes) {
  static constexpr unsigned char kBom[3] = {0xEF, 0xBB, 0xBF};
  auto p = reinterpret_cast<const unsigned char*>(bytes.data());
  auto end = p + bytes.size();
  for (auto q = p; q < end && seen_ < 3; ++q, ++seen_) {
    if (*q != kBom[seen_]) {
      seen_ = 4;  // no BOM; never looked at again
      break;
    }
    if (seen_ == 2) state_ = State::utf8;
  }
  if (state_ != State::open) return true;

  // Each piece is checked with the three bytes before it, so a sequence may
  // run on from one piece into the next.
  const detail::Utf8Before before{before_[0], before_[1], before_[2]};
  const detail::Utf8Part part = detail::utf8_part_kernel()(before, p, end, /*at_end=*/false);
  saw_high_byte_ = saw_high_byte_ || part.non_ascii;
  if (!part.valid) {
    state_ = State::cp932;
    return true;
  }
  const detail::Utf8Before last =
      detail::utf8_before_end(before, end - std::min<std::ptrdiff_t>(end - p, 3), end);
  std::copy(last.begin(), last.end(), before_);
  return false;
}

Encoding EncodingDetector::finish() {
  if (state_ == State::open) {
    // UTF-8 when it holds some and does not end inside a sequence.
    const detail::Utf8Before before{before_[0], before_[1], before_[2]};
    const bool ends_whole =
        detail::utf8_part_kernel()(before, nullptr, nullptr, /*at_end=*/true).valid;
    state_ = saw_high_byte_ && ends_whole ? State::utf8 : State::cp932;
  }
  return state_ == State::utf8 ? Encoding::utf8 : Encoding::cp932;
}

}  // namespace vemaru
