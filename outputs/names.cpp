/*
 * Makes names fit to show in messages. Both printing functions first test whether the whole name
 * is printable UTF-8; if one character is not, the name is written as $'...' with escapes. A
 * separate helper lowers ASCII letters.
 */
#include "outputs/names.h"

#include <cstdio>

#include "vemaru/text.h"

namespace vemaru {
namespace {

// The length of the well-formed UTF-8 character at p that is no control
// character (C0, DEL or C1), or 0.
std::size_t printable_length(const unsigned char* p, const unsigned char* end) {
  const unsigned char b = *p;
  if (b < 0x80) return b >= 0x20 && b != 0x7F ? 1 : 0;
  const int n = utf8_check(p, end);
  if (n <= 0) return 0;
  // U+0080-U+009F, C2 80 to C2 9F, are the C1 controls.
  if (b == 0xC2 && p[1] < 0xA0) return 0;
  return static_cast<std::size_t>(n);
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
      // Within $'...' a bare quote would end the string and a bare backslash would start an
      // escape.
      if (*p == '\'' || *p == '\\') out += '\\';
      out.append(reinterpret_cast<const char*>(p), n);
      p += n;
      continue;
    }
    switch (*p) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default: {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", *p);
        out += hex;
      }
    }
    // Passes over one byte, not a whole character: C2 85 gives \xC2, then \x85, since a
    // continuation byte alone is not well-formed.
    ++p;
  }
  return out + "'";
}

std::string quoted_name(std::string_view name) {
  if (printable(name)) return "'" + std::string(name) + "'";
  return printable_name(name);
}

std::string fold_ascii_case(std::string name) {
  // Bytes of multi-byte UTF-8 characters are 0x80 or above, so they never fall within A to Z and
  // stay as they are.
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return name;
}

}  // namespace vemaru
