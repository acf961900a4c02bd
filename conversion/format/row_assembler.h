// The row assembler: the content lines of one table row become one record.
//
// ScanBars finds the vertical bars (│ and ┃) of every line. FlushRow pads the
// lines that have fewer bars than the widest with virtual bars just past their
// end, takes from each line the piece between its c-th and (c+1)-th bar for
// every cell c, trims and joins the pieces of a cell across the lines, and
// writes the cells as one record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/record_writer.h"
#include "lines/limits.h"
#include "lines/scan.h"
#include "records/row_failure.h"
#include "vemaru/conversion.h"

namespace vemaru::detail {

// One content line of the row in progress.
struct PendingLine {
  std::size_t offset = 0;  // where its bytes start in PendingLines::bytes, when kept there
  std::size_t size = 0;
  std::uint64_t number = 0;  // its physical line in the source
  std::size_t first_bar = 0;  // its bars are PendingLines::bars[first_bar, first_bar + bar_count)
  std::size_t bar_count = 0;
  bool special = false;  // holds ',' or '"'
  // The offset in its bytes of the first character at or after its first
  // bar that is no character of the encoding, or kNoInvalid.
  std::uint32_t first_invalid = kNoInvalid;
  // For a line longer than kMaxBarPosition characters only its first
  // kMaxBarPosition characters are kept: no bar past them can be used.
  bool truncated = false;
  bool bar_past_limit = false;  // it holds a bar past the kept characters
  std::uint64_t chars = 0;      // its length in characters, when truncated
  const char* view = nullptr;   // its bytes where the source's bytes are read, until kept
};

// The content lines of the row in progress, in order, with the byte offsets
// of their bars found as they were read. A line's bytes stay where they were
// read until keep() copies them into one buffer.
struct PendingLines {
  std::string bytes;
  std::vector<PendingLine> lines;
  std::vector<std::uint32_t> bars;

  std::size_t count() const { return lines.size(); }
  std::string_view text(const PendingLine& line) const {
    return line.view ? std::string_view(line.view, line.size) : std::string_view(bytes).substr(line.offset, line.size);
  }
  // Adds a line, its bytes copied; its bars are at offsets[i] - shift, and so
  // is the first character that is no character (unless kNoInvalid).
  PendingLine& add(std::string_view text, std::uint64_t number, const std::uint32_t* offsets,
                   std::size_t bar_count, std::uint32_t shift, bool special,
                   std::uint32_t first_invalid = kNoInvalid) {
    PendingLine& line = add_view(text, number, offsets, bar_count, shift, special, first_invalid);
    line.view = nullptr;
    line.offset = bytes.size();
    bytes.append(text);
    return line;
  }
  // Adds a line as add() does, its bytes left where they are until keep().
  PendingLine& add_view(std::string_view text, std::uint64_t number, const std::uint32_t* offsets,
                        std::size_t bar_count, std::uint32_t shift, bool special,
                        std::uint32_t first_invalid = kNoInvalid) {
    lines.push_back(PendingLine{0, text.size(), number, bars.size(), bar_count, special,
                                first_invalid == kNoInvalid ? kNoInvalid : first_invalid - shift});
    lines.back().view = text.data();
    const std::size_t at = bars.size();
    bars.resize(at + bar_count);
    for (std::size_t i = 0; i < bar_count; ++i) bars[at + i] = offsets[i] - shift;
    return lines.back();
  }
  // Copies the bytes of the lines added with add_view() into bytes.
  void keep() {
    for (PendingLine& line : lines) {
      if (!line.view) continue;
      line.offset = bytes.size();
      bytes.append(line.view, line.size);
      line.view = nullptr;
    }
  }
  void clear() {
    bytes.clear();
    lines.clear();
    bars.clear();
  }
};

// The bars of the pending lines, by line, and the row's width.
struct BarTable {
  const std::uint32_t* offsets = nullptr;  // line i's bars: offsets[first[i]] ...
  std::vector<std::size_t> first;
  std::vector<std::size_t> count;
  std::size_t width = 0;  // the most bars of any line: the row's M
  std::vector<std::string_view> pieces;  // working space: one cell's pieces

  void clear() {
    offsets = nullptr;
    first.clear();
    count.clear();
    width = 0;
  }
};

// Fills bars with the bar positions of every pending line and the row's width.
// Fails when a bar sits past character position kMaxBarPosition. The bars
// themselves were found as the lines were read, with their classes.
std::optional<RowFailure> ScanBars(Encoding encoding, const PendingLines& pendingLines,
                                   BarTable& bars);

// Writes the pending row as one record and empties pendingLines, the pieces
// of a cell joined by joiner when given; with no line
// pending writes nothing. On a failure writes nothing and leaves pendingLines
// as they were. bars is working space. When the record is written in the
// source's encoding, the lines that put bytes that are no character of it into
// a cell are added to invalid_lines, in order: a line's first such character
// (PendingLine::first_invalid) is in a cell unless it lies past the last bar
// of a line with as many bars as the row.
std::optional<RowFailure> FlushRow(Encoding encoding, PendingLines& pendingLines, BarTable& bars,
                                   RecordWriter& output, const Joiner* joiner = nullptr,
                                   std::vector<std::uint64_t>* invalid_lines = nullptr);

// Removes spaces (U+0020) and ideographic spaces (U+3000) at both ends.
std::string_view trim_piece(Encoding encoding, std::string_view piece);

}  // namespace vemaru::detail
