#include "lines/scan.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "kernels/block_masks.h"
#include "kernels/box_classes.h"
#include "kernels/chars.h"

namespace vemaru::detail {
namespace {

// The bits below bit n, for n from 0 to 64.
constexpr std::uint64_t below(unsigned n) { return n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1; }

}  // namespace

void find_bars(Encoding encoding, const unsigned char* p, const unsigned char* end,
               std::vector<std::uint32_t>& offsets) {
  const unsigned char* begin = p;
  while (p < end) {
    const std::size_t n = char_length(encoding, p, end);
    const bool bar = encoding == Encoding::cp932
                         ? n == 2 && p[0] == 0x84 && kCp932Table[p[1]] == kBar
                         : n == 3 && p[0] == 0xE2 && p[1] == 0x94 && kUtf8Table[p[2]] == kBar;
    if (bar) offsets.push_back(static_cast<std::uint32_t>(p - begin));
    p += n;
  }
}

std::size_t scan_lines(Encoding encoding, const unsigned char* p, std::size_t size, LineScan& out) {
  out.lines.clear();
  out.bars.clear();
  const MaskKernel kernel = encoding == Encoding::cp932 ? cp932_kernel() : utf8_kernel();
  SecondBytes second;
  std::uint64_t previous_cr = 0;

  // The line in progress.
  std::size_t line_start = 0;
  unsigned classes = 0;
  bool special = false;
  std::size_t first_bar = 0;

  // Adds what the bits of range in a block say of the line in progress.
  auto take = [&](const BlockMasks& m, std::uint64_t marked, std::uint64_t range, std::size_t base) {
    // Most lines are prose, with nothing marked in them.
    if ((marked & range) == 0) return;
    if (m.top & range) classes |= kTopCorner;
    if (m.bottom & range) classes |= kBottomCorner;
    if (m.tee & range) classes |= kLeftTee;
    if (m.special & range) special = true;
    for (std::uint64_t bars = m.bar & range; bars != 0; bars &= bars - 1)
      out.bars.push_back(static_cast<std::uint32_t>(base + static_cast<unsigned>(__builtin_ctzll(bars))));
  };

  // The last block is copied into zeros: the kernels read two bytes past a
  // block, and a zero byte is nothing that a scan looks for.
  unsigned char tail[2 * kBlockSize] = {};
  for (std::size_t base = 0; base < size; base += kBlockSize) {
    const std::size_t left = size - base;
    BlockMasks m;
    if (left >= kBlockSize + 2) {
      kernel(p + base, m);
    } else {
      std::memset(tail, 0, sizeof tail);
      std::memcpy(tail, p + base, left);
      kernel(tail, m);
    }
    if (encoding == Encoding::cp932) {
      // 0x84 followed by a class byte is a box character only where it starts one.
      const std::uint64_t seconds = second.next(m.lead);
      m.top &= ~seconds;
      m.bottom &= ~seconds;
      m.tee &= ~seconds;
      m.bar &= ~seconds;
    }
    const std::uint64_t marked = m.top | m.bottom | m.tee | m.special | m.bar;
    const std::uint64_t valid = below(static_cast<unsigned>(std::min<std::size_t>(left, kBlockSize)));
    // An LF right after a CR ends no line of its own.
    const std::uint64_t lf_after_cr = m.lf & (m.cr << 1 | previous_cr);
    previous_cr = m.cr >> 63;

    unsigned from = line_start > base ? static_cast<unsigned>(line_start - base) : 0;
    for (std::uint64_t ends = (m.lf | m.cr) & valid; ends != 0; ends &= ends - 1) {
      const unsigned i = static_cast<unsigned>(__builtin_ctzll(ends));
      take(m, marked, below(i) & ~below(from), base);
      if (!(lf_after_cr >> i & 1)) {
        if (out.bars.size() > first_bar) classes |= kBar;
        out.lines.push_back(LineInfo{static_cast<std::uint32_t>(line_start), static_cast<std::uint32_t>(base + i),
                                     static_cast<std::uint32_t>(first_bar),
                                     static_cast<std::uint32_t>(out.bars.size() - first_bar),
                                     static_cast<std::uint8_t>(classes), special});
      }
      line_start = base + i + 1;
      from = i + 1;
      classes = 0;
      special = false;
      first_bar = out.bars.size();
    }
    if (from < kBlockSize) take(m, marked, valid & ~below(from), base);
  }
  // The unfinished line is scanned again once its end is known.
  out.bars.resize(first_bar);
  return line_start;
}

}  // namespace vemaru::detail
