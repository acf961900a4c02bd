// The compiled-in code page 932 (platform/cp932_table.inc) against the two
// converters on Linux that know Microsoft's table: ICU's windows-31j and
// glibc's iconv CP932. Every code and every code point is compared; where a
// converter differs from Windows, the test names each difference.
#include <gtest/gtest.h>
#include <iconv.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vemaru/text.h"

namespace vemaru {
namespace {

using Converted = std::optional<std::string>;  // nullopt: the converter refuses

std::string hex(const std::string& bytes) {
  std::string text;
  char digits[4];
  for (unsigned char b : bytes) {
    std::snprintf(digits, sizeof digits, "%02X", b);
    text += digits;
  }
  return text;
}

std::string code_point(char32_t u) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(u));
  return text;
}

std::string utf8_of(char32_t u) {
  std::string out;
  if (u < 0x80) {
    out += static_cast<char>(u);
  } else if (u < 0x800) {
    out += static_cast<char>(0xC0 | u >> 6);
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else if (u < 0x10000) {
    out += static_cast<char>(0xE0 | u >> 12);
    out += static_cast<char>(0x80 | (u >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | u >> 18);
    out += static_cast<char>(0x80 | (u >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (u >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  }
  return out;
}

// Every code of the code space: the 256 single bytes (a lead byte alone is
// no character), then each lead byte with each trail byte.
std::vector<std::string> all_codes() {
  std::vector<std::string> codes;
  for (unsigned b = 0; b < 0x100; ++b) codes.emplace_back(1, static_cast<char>(b));
  for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
    if (lead > 0x9F && lead < 0xE0) continue;
    for (unsigned trail = 0x40; trail <= 0xFC; ++trail)
      if (trail != 0x7F) codes.push_back({static_cast<char>(lead), static_cast<char>(trail)});
  }
  return codes;
}

Converted ours_decode(const std::string& code) {
  std::string out;
  return cp932_to_utf8(code, out) ? Converted{} : out;
}

Converted ours_encode(char32_t u) {
  std::string out;
  return utf8_to_cp932(utf8_of(u), out) ? Converted{} : out;
}

class Icu {
 public:
  Icu() {
    UErrorCode status = U_ZERO_ERROR;
    cnv_.reset(ucnv_open("windows-31j", &status));
    EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    ucnv_setToUCallBack(cnv_.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    ucnv_setFromUCallBack(cnv_.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                          &status);
  }

  Converted decode(const std::string& code) {
    UErrorCode error = U_ZERO_ERROR;
    UChar utf16[8];
    ucnv_resetToUnicode(cnv_.get());
    int n = ucnv_toUChars(cnv_.get(), utf16, 8, code.data(), static_cast<int>(code.size()), &error);
    if (U_FAILURE(error)) return {};
    char utf8[16];
    int length = 0;
    u_strToUTF8(utf8, sizeof utf8, &length, utf16, n, &error);
    return U_SUCCESS(error) ? Converted{std::string(utf8, static_cast<std::size_t>(length))}
                            : Converted{};
  }

  Converted encode(char32_t u) {
    UChar utf16[2];
    int n = 0;
    if (u < 0x10000) {
      utf16[n++] = static_cast<UChar>(u);
    } else {
      utf16[n++] = static_cast<UChar>(0xD7C0 + (u >> 10));
      utf16[n++] = static_cast<UChar>(0xDC00 | (u & 0x3FF));
    }
    UErrorCode error = U_ZERO_ERROR;
    char out[8];
    ucnv_resetFromUnicode(cnv_.get());
    int length = ucnv_fromUChars(cnv_.get(), out, sizeof out, utf16, n, &error);
    return U_SUCCESS(error) ? Converted{std::string(out, static_cast<std::size_t>(length))}
                            : Converted{};
  }

 private:
  std::unique_ptr<UConverter, decltype(&ucnv_close)> cnv_{nullptr, &ucnv_close};
};

class Iconv {
 public:
  Iconv() : decoder_(iconv_open("UTF-8", "CP932")), encoder_(iconv_open("CP932", "UTF-8")) {
    EXPECT_NE(decoder_, reinterpret_cast<iconv_t>(-1)) << "glibc has no CP932 converter";
    EXPECT_NE(encoder_, reinterpret_cast<iconv_t>(-1)) << "glibc has no CP932 converter";
  }
  ~Iconv() {
    iconv_close(decoder_);
    iconv_close(encoder_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;

  Converted decode(const std::string& code) { return convert(decoder_, code); }
  Converted encode(char32_t u) { return convert(encoder_, utf8_of(u)); }

 private:
  static Converted convert(iconv_t cd, const std::string& in) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::string input = in;
    char out[16];
    char* in_p = input.data();
    char* out_p = out;
    std::size_t in_left = input.size(), out_left = sizeof out;
    if (iconv(cd, &in_p, &in_left, &out_p, &out_left) == static_cast<std::size_t>(-1)) return {};
    if (in_left != 0) return {};
    return std::string(out, sizeof out - out_left);
  }

  iconv_t decoder_;
  iconv_t encoder_;
};

// ICU's windows-31j is IBM-943's table, whose control codes 0x1A, 0x1C and 0x7F
// are swapped as on IBM PCs; Windows' (and so Vemaru's) are themselves.
const std::map<std::string, std::string> kIcuDecodes = {
    {"\x1A", "\x1C"}, {"\x1C", "\x7F"}, {"\x7F", "\x1A"}};
const std::map<char32_t, std::string> kIcuEncodes = {
    {0x1A, "\x7F"},
    {0x1C, "\x1A"},
    {0x7F, "\x1C"},
    // A one-way form: an old private-use form of NUMERO SIGN, written as 0x8782 (U+2116).
    {0xF86F, "\x87\x82"}};

// glibc's CP932 also writes JIS X 0208's own forms of the characters that
// Windows maps to fullwidth forms and of the yen and overline of JIS X 0201
// (a one-way mapping each: those codes decode to the Windows forms). Windows'
// table has no code for them, and Vemaru refuses them as unmappable.
const std::map<char32_t, std::string> kIconvEncodes = {
    {0x00A2, "\x81\x91"},  // CENT SIGN; 0x8191 is U+FFE0
    {0x00A3, "\x81\x92"},  // POUND SIGN; 0x8192 is U+FFE1
    {0x00A5, "\x5C"},      // YEN SIGN; 0x5C is U+005C
    {0x00AC, "\x81\xCA"},  // NOT SIGN; 0x81CA is U+FFE2
    {0x2014, "\x81\x5C"},  // EM DASH; 0x815C is U+2015
    {0x2016, "\x81\x61"},  // DOUBLE VERTICAL LINE; 0x8161 is U+2225
    {0x203E, "\x7E"},      // OVERLINE; 0x7E is U+007E
    {0x2212, "\x81\x7C"},  // MINUS SIGN; 0x817C is U+FF0D
    {0x301C, "\x81\x60"},  // WAVE DASH; 0x8160 is U+FF5E
};

// Reports the first mismatches of a comparison in full and then only counts them.
class Mismatches {
 public:
  Mismatches() = default;
  Mismatches(const Mismatches&) = delete;
  Mismatches& operator=(const Mismatches&) = delete;
  ~Mismatches() { EXPECT_EQ(count_, 0) << "mismatches in all"; }

  void add(const std::string& what) {
    if (++count_ <= 20) ADD_FAILURE() << what;
  }

 private:
  int count_ = 0;
};

std::string shown(const Converted& bytes) { return bytes ? "[" + hex(*bytes) + "]" : "refused"; }

template <typename Converter>
void expect_decodes(Converter& other, const std::map<std::string, std::string>& differences) {
  Mismatches mismatches;
  int compared = 0, differing = 0;
  for (const std::string& code : all_codes()) {
    Converted ours = ours_decode(code), theirs = other.decode(code);
    ++compared;
    auto difference = differences.find(code);
    Converted expected_ours = theirs, expected_theirs = theirs;
    if (difference != differences.end()) {
      ++differing;
      expected_ours = code;
      expected_theirs = difference->second;
    }
    if (ours != expected_ours || theirs != expected_theirs)
      mismatches.add("code " + hex(code) + ": Vemaru " + shown(ours) + ", other " + shown(theirs));
  }
  EXPECT_EQ(compared, 256 + 60 * 188);
  EXPECT_EQ(differing, static_cast<int>(differences.size()));
}

// Compares the encoding of every code point but the surrogates; a difference
// not in the table passes only where ignorable(u) and the other converter
// writes nothing for u while Vemaru refuses it.
template <typename Converter, typename Ignorable>
void expect_encodes(Converter& other, const std::map<char32_t, std::string>& differences,
                    Ignorable ignorable) {
  Mismatches mismatches;
  int differing = 0, ignored = 0;
  for (char32_t u = 0; u <= 0x10FFFF; ++u) {
    if (u >= 0xD800 && u <= 0xDFFF) continue;
    Converted ours = ours_encode(u), theirs = other.encode(u);
    auto difference = differences.find(u);
    bool expected = ours == theirs;
    if (difference != differences.end()) {
      ++differing;
      // Vemaru writes ASCII as itself and refuses the rest.
      Converted vemaru = u < 0x80 ? Converted{std::string(1, static_cast<char>(u))} : Converted{};
      expected = theirs == difference->second && ours == vemaru;
    } else if (!ours && theirs && theirs->empty() && ignorable(u)) {
      ++ignored;
      expected = true;
    }
    if (!expected)
      mismatches.add(code_point(u) + ": Vemaru " + shown(ours) + ", other " + shown(theirs));
  }
  EXPECT_EQ(differing, static_cast<int>(differences.size()));
  if (ignored) std::printf("%d default-ignorable code points written as nothing\n", ignored);
}

TEST(Cp932Table, DecodesEveryCodeAsIcuButTheSwappedControls) {
  Icu icu;
  expect_decodes(icu, kIcuDecodes);
}

TEST(Cp932Table, DecodesEveryCodeAsGlibcIconv) {
  Iconv glibc;
  expect_decodes(glibc, {});
}

TEST(Cp932Table, EncodesEveryCodePointAsIcuButTheSwappedControlsAndOneWayForms) {
  // ICU also writes nothing for a default-ignorable code point (U+200B, U+FEFF,
  // the variation selectors ...) where Vemaru refuses it.
  Icu icu;
  expect_encodes(icu, kIcuEncodes, [](char32_t u) {
    return u_hasBinaryProperty(static_cast<UChar32>(u), UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
  });
}

TEST(Cp932Table, EncodesEveryCodePointAsGlibcIconvButJisOneWayForms) {
  // glibc's converters also write nothing for the tag characters U+E0000-U+E007F
  // (language tags), where Vemaru refuses them.
  Iconv glibc;
  expect_encodes(glibc, kIconvEncodes, [](char32_t u) { return u >= 0xE0000 && u <= 0xE007F; });
}

}  // namespace
}  // namespace vemaru
