#include "names.h"

#include <cstdio>

namespace vemaru::cli {
namespace {

// The length of the well-formed UTF-8 character at p that is no control
// character (C0, DEL or C1), or 0.
std::size_t printable_length(const unsigned char* p, const unsigned char* end) {
  const unsigned char b = *p;
  if (b < 0x80) return b >= 0x20 && b != 0x7F ? 1 : 0;
  std::size_t n;
  unsigned char lo = 0x80, hi = 0xBF;  // the second byte's range
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
    if (b == 0xC2) lo = 0xA0;  // U+0080-U+009F are the C1 controls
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
  if (static_cast<std::size_t>(end - p) < n || p[1] < lo || p[1] > hi) return 0;
  for (std::size_t i = 2; i < n; ++i)
    if ((p[i] & 0xC0) != 0x80) return 0;
  return n;
}

bool printable(std::string_view name) {
  auto p = reinterpret_cast<const unsigned char*>(name.data());
  auto end = p + name.size();
  while (p < end) {
    const std::size_t n = printable_length(p, end);
    if (n == 0) return false;
    p += n;
  }
  return true;
}

}  // namespace

std::string printable_name(std::string_view name) {
  if (printable(name)) return std::string(name);
  std::string out = "$'";
  auto p = reinterpret_cast<const unsigned char*>(name.data());
  auto end = p + name.size();
  while (p < end) {
    const std::size_t n = printable_length(p, end);
    if (n > 0) {
      if (*p == '\'' || *p == '\\') out += '\\';
      out.append(reinterpret_cast<const char*>(p), n);
      p += n;
      continue;
    }
    switch (*p) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", *p);
        out += hex;
      }
    }
    ++p;
  }
  return out + "'";
}

std::string quoted_name(std::string_view name) {
  if (printable(name)) return "'" + std::string(name) + "'";
  return printable_name(name);
}

}  // namespace vemaru::cli
