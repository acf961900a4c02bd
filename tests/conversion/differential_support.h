// What the differential tests share: seeded random choices, byte strings
// printed as C literals, and the shrinking of an input that shows a disagreement.
#pragma once

#include <array>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <string_view>

namespace vemaru::testing {

// Random choices from a fixed seed; the same seed gives the same document on
// every platform (no standard distributions).
class Random {
 public:
  explicit Random(std::uint64_t seed) : engine_(seed) {}
  std::size_t below(std::size_t bound) { return static_cast<std::size_t>(engine_() % bound); }
  std::size_t between(std::size_t low, std::size_t high) { return low + below(high - low + 1); }
  bool chance(std::size_t percent) { return below(100) < percent; }
  template <class T, std::size_t N>
  const T& pick(const std::array<T, N>& items) {
    return items[below(N)];
  }

 private:
  std::mt19937_64 engine_;
};

// The bytes as a C string literal, cut after limit bytes.
inline std::string literal(std::string_view bytes, std::size_t limit = 2000) {
  std::string text = "\"";
  bool after_escape = false;
  for (std::size_t i = 0; i < std::min(bytes.size(), limit); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte == '\r' || byte == '\n' || byte == '"' || byte == '\\') {
      text += '\\';
      text += byte == '\r' ? 'r' : byte == '\n' ? 'n' : static_cast<char>(byte);
      after_escape = false;
    } else if (byte < 0x20 || byte >= 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", byte);
      text += escape;
      after_escape = true;
    } else {
      if (after_escape && std::isxdigit(byte)) text += "\" \"";
      text += static_cast<char>(byte);
      after_escape = false;
    }
  }
  text += '"';
  if (bytes.size() > limit) text += " ... (" + std::to_string(bytes.size()) + " bytes)";
  return text;
}

// Shrinks input while disagrees(input) holds: removes ever smaller chunks, as
// long as the bytes tried stay within a budget (a tall row stays big).
inline std::string shrink(std::string input,
                          const std::function<bool(std::string_view)>& disagrees) {
  std::size_t budget = 20'000'000;
  for (std::size_t chunk = std::max<std::size_t>(1, input.size() / 2);; chunk /= 2) {
    for (std::size_t at = 0; at + chunk <= input.size();) {
      if (budget < input.size()) return input;
      budget -= input.size();
      std::string candidate = input;
      candidate.erase(at, chunk);
      if (disagrees(candidate)) {
        input = std::move(candidate);
      } else {
        at += chunk;
      }
    }
    if (chunk == 1) return input;
  }
}

}  // namespace vemaru::testing
