/*
 * Checks the conversion between code page 932 and UTF-8: single characters in both directions,
 * characters with several codes, input that must be refused, and at last the whole range of
 * two-byte codes. Both functions fill an output string and return a value that tests false on
 * success and otherwise tells where the bad bytes are. One table serves the decoding and the
 * encoding test, so a row belongs there only if it holds both ways.
 */
#include "vemaru/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vemaru {
namespace {

// One character in both encodings. The name becomes part of the test's name, so it has to be
// unique and made of letters, digits and underscores.
struct Mapping {
  const char* name;
  std::string cp932;
  std::string utf8;
};

// Microsoft's code page 932, where it differs from other Shift_JIS tables.
const std::vector<Mapping> kMappings = {
    {"ascii_backslash", "\\", "\\"},
    {"ascii_tilde", "~", "~"},
    {"control_1A", "\x1A", "\x1A"},
    {"control_1C", "\x1C", "\x1C"},
    {"control_7F", "\x7F", "\x7F"},
    {"fullwidth_tilde", "\x81\x60", "\xEF\xBD\x9E"},            // U+FF5E, not U+301C
    {"fullwidth_reverse_solidus", "\x81\x5F", "\xEF\xBC\xBC"},  // U+FF3C
    {"fullwidth_cent", "\x81\x91", "\xEF\xBF\xA0"},             // U+FFE0
    {"fullwidth_not", "\x81\xCA", "\xEF\xBF\xA2"},              // U+FFE2
    {"minus_sign", "\x81\x7C", "\xEF\xBC\x8D"},                 // U+FF0D
    {"double_vertical_line", "\x81\x61", "\xE2\x88\xA5"},       // U+2225
    {"halfwidth_katakana", "\xB1", "\xEF\xBD\xB1"},
    {"kanji_with_trail_5C", "\x95\x5C", "表"},
    {"box_drawing", "\x84\xA1\x84\xA0\x84\xAB", "┌│┃"},
    {"nec_circled_one", "\x87\x40", "①"},
    {"ibm_extension_kanji", "\xFA\x5C", "纊"},
    {"user_defined_area", "\xF0\x40", "\xEE\x80\x80"},  // U+E000
};

class Cp932 : public ::testing::TestWithParam<Mapping> {};

TEST_P(Cp932, DecodesToUtf8) {
  std::string out;
  EXPECT_FALSE(cp932_to_utf8(GetParam().cp932, out));
  EXPECT_EQ(out, GetParam().utf8);
}

TEST_P(Cp932, EncodesFromUtf8) {
  std::string out;
  EXPECT_FALSE(utf8_to_cp932(GetParam().utf8, out));
  EXPECT_EQ(out, GetParam().cp932);
}

INSTANTIATE_TEST_SUITE_P(Text, Cp932, ::testing::ValuesIn(kMappings),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Text, EncodesDuplicatesAsWindowsDoes) {
  struct Case {
    std::string utf8;
    std::string cp932;
  };
  // Characters with more than one code: the NEC row 13 copy, the JIS one, or
  // the IBM extension, as Windows picks.
  for (const Case& c : std::vector<Case>{{"∵", "\x81\xE6"},
                                         {"Ⅰ", "\x87\x54"},
                                         {"ⅰ", "\xFA\x40"},
                                         {"≒", "\x81\xE0"},
                                         {"纊", "\xFA\x5C"}}) {
    std::string out;
    EXPECT_FALSE(utf8_to_cp932(c.utf8, out));
    EXPECT_EQ(out, c.cp932) << c.utf8;
  }
}

TEST(Text, ReportsWhatItCannotConvert) {
  struct Case {
    const char* name;
    bool from_cp932;
    std::string input;
    // Offset and length count bytes of the input: in "ab\x85\x40" the bad code starts at 2 and is
    // 2 long.
    std::size_t offset;
    std::size_t length;
    // True when the character is well formed but has no code in the target, false when the bytes
    // stand for no character at all.
    bool unmappable;
  };
  // A lead byte before something that cannot be its trail is reported alone: for 81 20 the length
  // is 1, so the space still counts as itself. C0 also has length 1, since it cannot start a UTF-8
  // sequence.
  for (const Case& c : std::vector<Case>{
           {"undefined_double_byte", true, "ab\x85\x40", 2, 2, false},
           {"undefined_single_byte", true, "a\xA0", 1, 1, false},
           {"lead_byte_without_trail", true, "a\x81", 1, 1, false},
           {"lead_byte_before_ascii", true, "\x81 ", 0, 1, false},
           {"no_cp932_form", false, "x\xC3\xA9", 1, 2, true},             // é
           {"wave_dash_has_no_form", false, "\xE3\x80\x9C", 0, 3, true},  // U+301C
           {"outside_the_bmp", false, "\xF0\x9F\x98\x80", 0, 4, true},
           {"ill_formed_utf8", false, "a\xC0\xAF", 1, 1, false},
       }) {
    std::string out;
    auto error = c.from_cp932 ? cp932_to_utf8(c.input, out) : utf8_to_cp932(c.input, out);
    ASSERT_TRUE(error) << c.name;
    EXPECT_EQ(error->offset, c.offset) << c.name;
    EXPECT_EQ(error->length, c.length) << c.name;
    EXPECT_EQ(error->unmappable, c.unmappable) << c.name;
  }
}

TEST(Text, RoundTripsEveryDefinedCode) {
  // Every code page 932 character decodes and encodes back to itself, but
  // for the duplicates, which encode to the one code Windows prefers.
  int defined = 0, round_trips = 0;
  for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
    // No pair starts with A0 to DF. A1 to DF are half-width katakana of one byte, so such a pair
    // could decode as two characters and spoil the count.
    if (lead > 0x9F && lead < 0xE0) continue;
    for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
      if (trail == 0x7F) continue;
      const std::string code{static_cast<char>(lead), static_cast<char>(trail)};
      std::string utf8, back;
      // An error only means that the pair is undefined. The totals after the loop catch a table
      // with too many or too few characters.
      if (cp932_to_utf8(code, utf8)) continue;
      ++defined;
      ASSERT_FALSE(utf8_to_cp932(utf8, back));
      std::string again;
      ASSERT_FALSE(cp932_to_utf8(back, again));
      // A duplicate may come back as another code, but that code must stand for the same
      // character.
      EXPECT_EQ(again, utf8);
      round_trips += back == code;
    }
  }
  // 7,724 double-byte characters and 1,880 user-defined codes; 398 are duplicates.
  EXPECT_EQ(defined, 7724 + 1880);
  // So 9,206 of the 9,604 codes come back unchanged.
  EXPECT_EQ(defined - round_trips, 398);
}

}  // namespace
}  // namespace vemaru
