// The masks of short lines: the fastest kernel against the portable one.
#include "kernels/block_masks.h"

#include <gtest/gtest.h>

#include <random>

namespace vemaru::detail {
namespace {

TEST(BlockMasks, LineMasksAreThePortableOnes) {
  // Bytes drawn mostly from those the masks look for.
  static constexpr unsigned char kBytes[] = {' ',  '"',  ',',  'a',  0x81, 0x40,
                                             0x84, 0xA0, 0xE3, 0x80, 0x00, 0xFF};
  std::mt19937 random(64);
  for (int round = 0; round < 2000; ++round) {
    unsigned char line[kBlockSize];
    for (unsigned char& b : line)
      b = random() % 4 == 0 ? static_cast<unsigned char>(random())
                            : kBytes[random() % sizeof kBytes];
    const LineMasks portable = line_masks_portable(line);
    const LineMasks fastest = line_masks(line);
    ASSERT_EQ(fastest.space, portable.space) << "round " << round;
    ASSERT_EQ(fastest.quote, portable.quote) << "round " << round;
    ASSERT_EQ(fastest.special, portable.special) << "round " << round;
  }
  // The portable masks themselves, on one line.
  unsigned char line[kBlockSize] = {};
  line[0] = ' ';
  line[5] = '"';
  line[63] = ',';
  const LineMasks m = line_masks_portable(line);
  EXPECT_EQ(m.space, 1u);
  EXPECT_EQ(m.quote, std::uint64_t{1} << 5);
  EXPECT_EQ(m.special, std::uint64_t{1} << 5 | std::uint64_t{1} << 63);
}

}  // namespace
}  // namespace vemaru::detail
