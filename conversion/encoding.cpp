#include "encoding.h"

#include <cstring>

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

  // A sequence that the previous piece left unfinished takes its missing bytes
  // from the front of this one.
  while (partial_size_ > 0 && p < end) {
    partial_[partial_size_++] = *p++;
    int n = detail::utf8_check(partial_, partial_ + partial_size_);
    if (n == 0) {
      state_ = State::cp932;
      return true;
    }
    if (n > 0) partial_size_ = 0;
  }
  while ((p = detail::skip_ascii(p, end)) < end) {
    saw_high_byte_ = true;
    int n = detail::utf8_check(p, end);
    if (n == 0) {
      state_ = State::cp932;
      return true;
    }
    if (n == detail::kUtf8Incomplete) {
      partial_size_ = static_cast<std::size_t>(end - p);
      std::memcpy(partial_, p, partial_size_);
      break;
    }
    p += n;
  }
  return false;
}

Encoding EncodingDetector::finish() {
  if (state_ == State::open)
    state_ = (saw_high_byte_ && partial_size_ == 0) ? State::utf8 : State::cp932;
  return state_ == State::utf8 ? Encoding::utf8 : Encoding::cp932;
}

}  // namespace vemaru
