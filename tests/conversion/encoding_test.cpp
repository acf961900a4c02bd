#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernels/chars.h"
#include "vemaru/conversion.h"
#include "vemaru/text.h"

namespace vemaru {
namespace {

TEST(Encoding, TellsCharacterLengths) {
  struct Case {
    Encoding encoding;
    std::string bytes;
    std::size_t length;
  };
  for (const Case& c : std::vector<Case>{
           {Encoding::cp932, "\x95\x5C", 2},  // lead and trail 0x5C
           {Encoding::cp932, "\x81\x7F", 1},  // 0x7F is no trail byte
           {Encoding::cp932, "\x81\x0D", 1},  // nor is CR
           {Encoding::cp932, "\x81", 1},      // cut by the end
           {Encoding::cp932, "\xA0\x40", 1},  // 0xA0 is no lead byte
           {Encoding::cp932, "\xFC\xFC", 2},
           {Encoding::cp932, "\xFD\x40", 1},
           {Encoding::utf8, "\xE2\x94\x82", 3},
           {Encoding::utf8, "\xE2\x94", 1},          // cut by the end
           {Encoding::utf8, "\xED\xA0\x80", 1},      // a surrogate
           {Encoding::utf8, "\xC0\x80", 1},          // overlong
           {Encoding::utf8, "\xF4\x90\x80\x80", 1},  // past U+10FFFF
           {Encoding::utf8, "\xF0\x9F\x98\x80", 4},
           {Encoding::utf8, "\x80", 1},
       }) {
    auto p = reinterpret_cast<const unsigned char*>(c.bytes.data());
    EXPECT_EQ(detail::char_length(c.encoding, p, p + c.bytes.size()), c.length)
        << ::testing::PrintToString(c.bytes);
  }
}

TEST(Encoding, DetectsTheSameInAnyPieces) {
  struct Case {
    const char* name;
    std::string bytes;
    Encoding encoding;
  };
  for (const Case& c : std::vector<Case>{
           {"bom", "\xEF\xBB\xBF", Encoding::utf8},
           {"bom_then_garbage", "\xEF\xBB\xBF\xFF\xFE", Encoding::utf8},
           {"valid_with_a_high_byte",
            "ab\xE8\xA1\xA8"
            "cd",
            Encoding::utf8},
           {"ascii_alone", "plain text\r\n", Encoding::cp932},
           {"empty", "", Encoding::cp932},
           {"cp932_kanji", "\x95\x5C", Encoding::cp932},
           {"cut_at_the_end", "\xE8\xA1", Encoding::cp932},
           {"invalid_late", "\xE8\xA1\xA8\xE8\xA1\xA8\xFF", Encoding::cp932},
           {"half_a_bom", "\xEF\xBB", Encoding::cp932},
       }) {
    for (std::size_t piece = 1; piece <= 4; ++piece) {
      EncodingDetector detector;
      for (std::size_t at = 0; at < c.bytes.size(); at += piece)
        detector.feed(std::string_view(c.bytes).substr(at, piece));
      EXPECT_EQ(detector.finish(), c.encoding) << c.name << " in pieces of " << piece;
    }
  }
}

TEST(Encoding, ValidatesUtf8) {
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8(std::string(100, 'a') + "表" + std::string(9, 'b')));
  EXPECT_FALSE(is_valid_utf8(std::string(100, 'a') + "\x95\x5C"));
  EXPECT_FALSE(is_valid_utf8("\xE8\xA1"));
}

}  // namespace
}  // namespace vemaru
