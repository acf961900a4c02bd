#include "vemaru/text.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

namespace vemaru {
namespace {

// The length of the code page 932 character at p (p < end).
std::size_t cp932_length(const unsigned char* p, const unsigned char* end) {
  return *p >= 0x80 && is_cp932_lead(*p) && p + 1 < end && is_cp932_trail(p[1]) ? 2 : 1;
}

// The length of the well-formed UTF-8 sequence at p, or 0.
std::size_t utf8_length(const unsigned char* p, const unsigned char* end) {
  const int n = utf8_check(p, end);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

constexpr char16_t kNoChar = 0xFFFF;       // a noncharacter: never the image of a byte sequence
constexpr std::uint16_t kNoCode = 0xFFFF;  // 0xFF is no lead byte: never a code page 932 code

constexpr int lead_index(unsigned lead) {
  return lead <= 0x9F ? int(lead) - 0x81 : int(lead) - 0xE0 + 31;
}

// Returns the code after code in the code space's order: single bytes that are
// no lead byte, then lead by lead the trail bytes 0x40-0x7E and 0x80-0xFC.
constexpr std::uint16_t next_code(std::uint16_t code) {
  if (code < 0x100) {
    do ++code;
    while (code < 0x100 && is_cp932_lead(static_cast<unsigned char>(code)));
    return code;
  }
  unsigned lead = code >> 8, trail = code & 0xFFu;
  if (trail == 0x7E)
    trail = 0x80;
  else if (trail != 0xFC)
    ++trail;
  else {
    trail = 0x40;
    lead = lead == 0x9F ? 0xE0 : lead + 1;
  }
  return static_cast<std::uint16_t>(lead << 8 | trail);
}

// Decodes `count` consecutive codes from `code` on (see cp932_table.inc).
struct Cp932Stretch {
  std::uint16_t code;
  std::uint16_t count;
  char16_t first;
};

// Names the code that encoding writes for a character with several codes.
struct Cp932Preferred {
  char16_t unicode;
  std::uint16_t code;
};

#include "cp932_table.inc"

// Both directions of Microsoft's code page 932, unpacked once from the
// generated table: 0x00-0x7F are themselves, as in Windows' table.
struct Cp932Tables {
  std::array<char16_t, 256> single{};
  std::array<char16_t, 60 * 256> double_byte{};
  std::array<std::uint16_t, 0x10000> from_unicode{};
  // The codes that are characters as bits, a row of 256 for each lead byte
  // and one for the single bytes: 2 KiB, which stays in the nearest cache.
  std::array<std::uint64_t, 61 * 4> valid{};

  Cp932Tables() {
    single.fill(kNoChar);
    double_byte.fill(kNoChar);
    from_unicode.fill(kNoCode);
    for (unsigned b = 0; b < 0x80; ++b) {
      single[b] = static_cast<char16_t>(b);
      from_unicode[b] = static_cast<std::uint16_t>(b);
    }
    std::size_t listed = 0;
    for (const Cp932Stretch& stretch : kCp932Stretches) {
      std::uint16_t code = stretch.code;
      for (unsigned i = 0; i < stretch.count; ++i, code = next_code(code)) {
        char16_t u =
            stretch.first != 0 ? static_cast<char16_t>(stretch.first + i) : kCp932Listed[listed++];
        decoded(code) = u;
        if (from_unicode[u] == kNoCode) from_unicode[u] = code;
      }
    }
    for (const Cp932Preferred& p : kCp932Preferred) from_unicode[p.unicode] = p.code;
    for (unsigned b = 0; b < 0x100; ++b)
      if (single[b] != kNoChar) valid[60 * 4 + b / 64] |= std::uint64_t{1} << (b % 64);
    for (unsigned i = 0; i < 60 * 256; ++i)
      if (double_byte[i] != kNoChar) valid[i / 64] |= std::uint64_t{1} << (i % 64);
  }

  bool is_valid(unsigned row, unsigned byte) const {
    return (valid[row * 4 + byte / 64] >> (byte % 64) & 1) != 0;
  }

  char16_t& decoded(std::uint16_t code) {
    return code < 0x100 ? single[code] : double_byte[lead_index(code >> 8) * 256 + (code & 0xFF)];
  }
};

const Cp932Tables& tables() {
  static const Cp932Tables instance;
  return instance;
}

void append_utf8(char32_t u, std::string& out) {
  if (u < 0x80) {
    out.push_back(static_cast<char>(u));
  } else if (u < 0x800) {
    out.push_back(static_cast<char>(0xC0 | u >> 6));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  } else if (u < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | u >> 12));
    out.push_back(static_cast<char>(0x80 | (u >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | u >> 18));
    out.push_back(static_cast<char>(0x80 | (u >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (u >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  }
}

}  // namespace

std::optional<TextError> cp932_to_utf8(std::string_view bytes, std::string& out) {
  const Cp932Tables& t = tables();
  auto begin = reinterpret_cast<const unsigned char*>(bytes.data());
  auto end = begin + bytes.size();
  for (auto p = begin; p < end;) {
    if (*p < 0x80) {
      out.push_back(static_cast<char>(*p++));
      continue;
    }
    std::size_t n = cp932_length(p, end);
    char16_t u = n == 1 ? t.single[*p] : t.double_byte[lead_index(p[0]) * 256 + p[1]];
    if (u == kNoChar) return TextError{static_cast<std::size_t>(p - begin), n, false};
    append_utf8(u, out);
    p += n;
  }
  return std::nullopt;
}

const std::uint64_t* cp932_character_bits() { return tables().valid.data(); }

bool is_valid_cp932(std::string_view bytes) {
  const Cp932Tables& t = tables();
  auto p = reinterpret_cast<const unsigned char*>(bytes.data());
  auto end = p + bytes.size();
  while (p < end) {
    // Runs of ASCII (the spaces that pad a cell) go eight bytes at a time.
    if (*p < 0x80) {
      p = skip_ascii(p, end);
      continue;
    }
    if (is_cp932_lead(*p) && p + 1 < end && is_cp932_trail(p[1])) {
      if (!t.is_valid(static_cast<unsigned>(lead_index(p[0])), p[1])) return false;
      p += 2;
    } else {
      if (!t.is_valid(60, *p)) return false;
      ++p;
    }
  }
  return true;
}

std::optional<TextError> utf8_to_cp932(std::string_view bytes, std::string& out) {
  const Cp932Tables& t = tables();
  auto begin = reinterpret_cast<const unsigned char*>(bytes.data());
  auto end = begin + bytes.size();
  for (auto p = begin; p < end;) {
    if (*p < 0x80) {
      out.push_back(static_cast<char>(*p++));
      continue;
    }
    std::size_t n = utf8_length(p, end);
    if (n == 0) return TextError{static_cast<std::size_t>(p - begin), 1, false};
    char32_t u = decode_utf8(p, n);
    std::uint16_t code = u < 0x10000 ? t.from_unicode[u] : kNoCode;
    if (code == kNoCode) return TextError{static_cast<std::size_t>(p - begin), n, true};
    if (code >= 0x100) out.push_back(static_cast<char>(code >> 8));
    out.push_back(static_cast<char>(code & 0xFF));
    p += n;
  }
  return std::nullopt;
}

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

bool is_valid_utf8(std::string_view bytes) {
  auto p = reinterpret_cast<const unsigned char*>(bytes.data());
  auto end = p + bytes.size();
  while ((p = skip_ascii(p, end)) < end) {
    std::size_t n = utf8_length(p, end);
    if (n == 0) return false;
    p += n;
  }
  return true;
}

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Returns the length of the longest start of a well-formed UTF-8 sequence at
// p (p < end), at least 1: the bytes that one U+FFFD stands for when no
// character starts at p, as Unicode advises.
std::size_t maximal_subpart(const unsigned char* p, const unsigned char* end) {
  const unsigned char b = *p;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
    if (b == 0xE0) low = 0xA0;   // no overlong forms
    if (b == 0xED) high = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return 1;
  }
  for (std::size_t i = 1; i < length; ++i)
    if (p + i == end || p[i] < (i == 1 ? low : 0x80) || p[i] > (i == 1 ? high : 0xBF)) return i;
  return length;
}

}  // namespace

bool cp932_to_utf8_replacing(std::string_view bytes, std::string& out) {
  bool replaced = false;
  while (auto error = cp932_to_utf8(bytes, out)) {
    out.append(kReplacement);
    replaced = true;
    bytes.remove_prefix(error->offset + error->length);
  }
  return replaced;
}

bool utf8_replacing(std::string_view bytes, std::string& out) {
  auto p = reinterpret_cast<const unsigned char*>(bytes.data());
  auto end = p + bytes.size();
  auto copied = p;
  bool replaced = false;
  while ((p = skip_ascii(p, end)) < end) {
    const std::size_t n = utf8_length(p, end);
    if (n != 0) {
      p += n;
      continue;
    }
    out.append(reinterpret_cast<const char*>(copied), static_cast<std::size_t>(p - copied));
    out.append(kReplacement);
    replaced = true;
    p += maximal_subpart(p, end);
    copied = p;
  }
  out.append(reinterpret_cast<const char*>(copied), static_cast<std::size_t>(end - copied));
  return replaced;
}

}  // namespace vemaru
