#include "vemaru/text.h"

#include <unicode/ucnv.h>

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "encoding.h"

namespace vemaru {
namespace {

constexpr char16_t kNoChar = 0xFFFF;       // a noncharacter: never the image of a byte sequence
constexpr std::uint16_t kNoCode = 0xFFFF;  // 0xFF is no lead byte: never a code page 932 code

constexpr int lead_index(unsigned lead) { return lead <= 0x9F ? int(lead) - 0x81 : int(lead) - 0xE0 + 31; }

// Both directions of code page 932, taken once from ICU's converter for
// Microsoft's code page ("windows-31j"). ICU's table is that of IBM-943, which
// swaps three control codes (0x1A, 0x1C, 0x7F) as IBM PCs did; Microsoft's maps
// all of 0x00-0x7F to themselves, and so does this.
struct Cp932Tables {
  std::array<char16_t, 256> single{};
  std::array<char16_t, 60 * 256> double_byte{};
  std::array<std::uint16_t, 0x10000> from_unicode{};

  Cp932Tables() {
    single.fill(kNoChar);
    double_byte.fill(kNoChar);
    from_unicode.fill(kNoCode);

    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, decltype(&ucnv_close)> converter(ucnv_open("windows-31j", &status),
                                                                 &ucnv_close);
    if (U_FAILURE(status))
      throw std::runtime_error(std::string("cannot open ICU's code page 932 converter: ") +
                               u_errorName(status));
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                        &status);
    ucnv_setFromUCallBack(converter.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                          &status);

    auto decode = [&](const char* bytes, int size) -> char16_t {
      UErrorCode error = U_ZERO_ERROR;
      UChar out[4];
      ucnv_resetToUnicode(converter.get());
      int n = ucnv_toUChars(converter.get(), out, 4, bytes, size, &error);
      return U_SUCCESS(error) && n == 1 ? static_cast<char16_t>(out[0]) : kNoChar;
    };
    for (unsigned b = 0; b < 0x80; ++b) single[b] = static_cast<char16_t>(b);
    for (unsigned b = 0x80; b < 0x100; ++b) {
      auto byte = static_cast<unsigned char>(b);
      if (detail::is_cp932_lead(byte)) continue;
      char c = static_cast<char>(byte);
      single[b] = decode(&c, 1);
    }
    for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
      if (!detail::is_cp932_lead(static_cast<unsigned char>(lead))) continue;
      for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
        if (!detail::is_cp932_trail(static_cast<unsigned char>(trail))) continue;
        const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        double_byte[lead_index(lead) * 256 + trail] = decode(pair, 2);
      }
    }

    // Several codes can decode to one character (the NEC and IBM copies of the
    // same kanji); ICU's encoder names the one Windows writes.
    auto decoded = [&](std::uint16_t code) {
      return code < 0x100 ? single[code] : double_byte[lead_index(code >> 8) * 256 + (code & 0xFF)];
    };
    auto add = [&](char16_t u, std::uint16_t code) {
      if (from_unicode[u] != kNoCode) return;
      if (u < 0x80) {
        from_unicode[u] = u;
        return;
      }
      UErrorCode error = U_ZERO_ERROR;
      char out[4];
      const UChar in = u;
      ucnv_resetFromUnicode(converter.get());
      int n = ucnv_fromUChars(converter.get(), out, 4, &in, 1, &error);
      std::uint16_t preferred = code;
      if (U_SUCCESS(error) && (n == 1 || n == 2)) {
        auto candidate = static_cast<std::uint16_t>(
            n == 1 ? static_cast<unsigned char>(out[0])
                   : static_cast<unsigned char>(out[0]) << 8 | static_cast<unsigned char>(out[1]));
        if (decoded(candidate) == u) preferred = candidate;
      }
      from_unicode[u] = preferred;
    };
    for (unsigned b = 0; b < 0x100; ++b)
      if (single[b] != kNoChar) add(single[b], static_cast<std::uint16_t>(b));
    for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
      if (!detail::is_cp932_lead(static_cast<unsigned char>(lead))) continue;
      for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
        char16_t u = double_byte[lead_index(lead) * 256 + trail];
        if (u != kNoChar) add(u, static_cast<std::uint16_t>(lead << 8 | trail));
      }
    }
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

char32_t decode_utf8(const unsigned char* p, std::size_t n) {
  switch (n) {
    case 1: return p[0];
    case 2: return (p[0] & 0x1Fu) << 6 | (p[1] & 0x3Fu);
    case 3: return (p[0] & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
    default: return (p[0] & 0x07u) << 18 | (p[1] & 0x3Fu) << 12 | (p[2] & 0x3Fu) << 6 | (p[3] & 0x3Fu);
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
    std::size_t n = detail::char_length(Encoding::cp932, p, end);
    char16_t u = n == 1 ? t.single[*p] : t.double_byte[lead_index(p[0]) * 256 + p[1]];
    if (u == kNoChar) return TextError{static_cast<std::size_t>(p - begin), n, false};
    append_utf8(u, out);
    p += n;
  }
  return std::nullopt;
}

bool is_valid_cp932(std::string_view bytes) {
  const Cp932Tables& t = tables();
  auto p = reinterpret_cast<const unsigned char*>(bytes.data());
  auto end = p + bytes.size();
  while (p < end) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    const std::size_t n = detail::char_length(Encoding::cp932, p, end);
    const char16_t u = n == 1 ? t.single[*p] : t.double_byte[lead_index(p[0]) * 256 + p[1]];
    if (u == kNoChar) return false;
    p += n;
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
    std::size_t n = detail::utf8_sequence_length(p, end);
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

}  // namespace vemaru
