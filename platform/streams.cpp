#include "vemaru/streams.h"

#include <algorithm>
#include <cstring>

namespace vemaru {

std::size_t StringSource::read(char* buffer, std::size_t size) {
  const std::size_t n = std::min(size, bytes_.size() - offset_);
  std::memcpy(buffer, bytes_.data() + offset_, n);
  offset_ += n;
  return n;
}

std::size_t StringSource::read_at(char* buffer, std::size_t size, std::uint64_t offset) {
  if (offset >= bytes_.size()) return 0;
  const std::size_t n =
      std::min<std::size_t>(size, bytes_.size() - static_cast<std::size_t>(offset));
  std::memcpy(buffer, bytes_.data() + offset, n);
  return n;
}

}  // namespace vemaru
