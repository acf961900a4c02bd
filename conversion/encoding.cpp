#include "encoding.h"

#include <cstring>

namespace vemaru::detail {

int utf8_check(const unsigned char* p, const unsigned char* end) {
  const unsigned char b = p[0];
  if (b < 0x80) return 1;
  int n;
  unsigned char lo = 0x80;  // bounds of the second byte, which rule out overlong
  unsigned char hi = 0xBF;  // forms, surrogates and code points past U+10FFFF
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  const std::ptrdiff_t available = end - p;
  if (available < 2) return kUtf8Incomplete;
  if (p[1] < lo || p[1] > hi) return 0;
  for (int i = 2; i < n; ++i) {
    if (i >= available) return kUtf8Incomplete;
    if ((p[i] & 0xC0) != 0x80) return 0;
  }
  return n;
}

std::size_t count_chars(Encoding encoding, const unsigned char* p, const unsigned char* end) {
  std::size_t count = 0;
  while (p < end) {
    p += char_length(encoding, p, end);
    ++count;
  }
  return count;
}

namespace {

// Skips ASCII eight bytes at a time; returns the first byte >= 0x80 or end.
const unsigned char* skip_ascii(const unsigned char* p, const unsigned char* end) {
  while (end - p >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    if (word & 0x8080808080808080u) break;
    p += 8;
  }
  while (p < end && *p < 0x80) ++p;
  return p;
}

}  // namespace
}  // namespace vemaru::detail

namespace vemaru {

bool is_valid_utf8(std::string_view bytes) {
  auto p = reinterpret_cast<const unsigned char*>(bytes.data());
  auto end = p + bytes.size();
  while ((p = detail::skip_ascii(p, end)) < end) {
    std::size_t n = detail::utf8_sequence_length(p, end);
    if (n == 0) return false;
    p += n;
  }
  return true;
}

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
