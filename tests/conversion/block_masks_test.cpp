// The masks of short lines: the fastest kernel against the portable one.
#include "kernels/block_masks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace vemaru::detail {

void PrintTo(const LineMasks& m, std::ostream* os) {
  *os << std::hex << "{blank " << m.blank << " quote " << m.quote << " special " << m.special << "}"
      << std::dec;
}

namespace {

TEST(BlockMasks, LineMasksAreThePortableOnes) {
  // Bytes drawn mostly from those the masks look for, runs of lead bytes
  // before 0x81 0x40 among them.
  static constexpr unsigned char kBytes[] = {' ',  '"',  ',',  'a',  0x81, 0x40, 0x84,
                                             0xA0, 0xE3, 0x80, 0x00, 0xFF, 0xE0, 0x95};
  std::mt19937 random(64);
  for (const Encoding encoding : {Encoding::cp932, Encoding::utf8}) {
    for (int round = 0; round < 4000; ++round) {
      unsigned char line[kBlockSize];
      for (unsigned char& b : line)
        b = random() % 4 == 0 ? static_cast<unsigned char>(random())
                              : kBytes[random() % sizeof kBytes];
      const LineMasks portable = line_masks_portable(line, encoding);
      ASSERT_EQ(line_masks(line, encoding), portable) << "round " << round;
#if defined(__SSE2__)
      ASSERT_EQ(line_masks_sse2(line, encoding), portable) << "round " << round;
#endif
#if defined(__x86_64__) || defined(__i386__)
      if (use_avx2()) {
        ASSERT_EQ(line_masks_avx2(line, encoding), portable) << "round " << round;
      }
#endif
    }
  }
}

TEST(BlockMasks, LineMasksMarkEveryByteOfTheSpacesThatAreCharacters) {
  struct Case {
    const char* name;
    Encoding encoding;
    std::string line;
    std::uint64_t blank;
  };
  for (const Case& c : std::vector<Case>{
           {"space", Encoding::cp932, "a b", 0b010},
           {"ideographic_space", Encoding::cp932,
            "\x81\x40"
            "a",
            0b011},
           {"0x81_as_a_trail_byte", Encoding::cp932, "\x81\x81\x40", 0},
           {"after_a_pair_of_0x81", Encoding::cp932, "\x81\x81\x81\x40", 0b1100},
           {"after_a_lead_byte_without_trail", Encoding::cp932, "\x95 \x81\x40", 0b1110},
           {"cut_by_the_end", Encoding::cp932, std::string(63, 'a') + "\x81", 0},
           {"utf8_ideographic_space", Encoding::utf8, "a\xE3\x80\x80 ", 0b11110},
           {"utf8_after_a_broken_sequence", Encoding::utf8, "\xF0\xE3\x80\x80", 0b1110},
           {"utf8_cut_by_the_end", Encoding::utf8, std::string(62, 'a') + "\xE3\x80", 0},
       }) {
    unsigned char line[kBlockSize] = {};
    std::memcpy(line, c.line.data(), c.line.size());
    EXPECT_EQ(line_masks_portable(line, c.encoding).blank, c.blank) << c.name;
    EXPECT_EQ(line_masks(line, c.encoding).blank, c.blank) << c.name;
  }
  unsigned char line[kBlockSize] = {};
  line[0] = ' ';
  line[5] = '"';
  line[63] = ',';
  const LineMasks m = line_masks_portable(line, Encoding::cp932);
  EXPECT_EQ(m.blank, 1u);
  EXPECT_EQ(m.quote, std::uint64_t{1} << 5);
  EXPECT_EQ(m.special, std::uint64_t{1} << 5 | std::uint64_t{1} << 63);
}

}  // namespace
}  // namespace vemaru::detail
