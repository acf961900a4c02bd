// The row assembler: the content lines of one table row become one record.
//
// ScanBars finds the vertical bars (│ and ┃) of every line. FlushRow pads the
// lines that have fewer bars than the widest with virtual bars just past their
// end, takes from each line the piece between its c-th and (c+1)-th bar for
// every cell c, trims and joins the pieces of a cell across the lines, and
// writes the cells as one record.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lines/limits.h"
#include "lines/scan.h"
#include "records/record_writer.h"
#include "records/row_failure.h"
#include "vemaru/conversion.h"

namespace vemaru::detail {

// One content line of the row in progress.
struct PendingLine {
  // Its bytes: where they were read, until PendingLines::keep() copies them
  // into PendingLines::bytes (at offset).
  std::string_view text;
  const std::uint32_t* bars = nullptr;  // its bars are at bars[i] - shift in text
  std::uint32_t shift = 0;
  std::uint32_t bar_count = 0;
  // The offset in text of the first character at or after its first bar
  // that is no character of the encoding, or kNoInvalid.
  std::uint32_t first_invalid = kNoInvalid;
  std::uint64_t number = 0;  // its physical line in the source
  bool special = false;      // holds ',' or '"'
  // For a line longer than kMaxBarPosition characters only its first
  // kMaxBarPosition characters are kept: no bar past them can be used.
  bool truncated = false;
  bool bar_past_limit = false;  // it holds a bar past the kept characters
  std::uint64_t chars = 0;      // its length in characters, when truncated
  std::size_t offset = 0;       // where text is in PendingLines::bytes, once kept
  std::size_t first_bar = 0;    // where bars are in PendingLines::bars, once kept

  // Returns the byte offset in text of its i-th bar.
  std::uint32_t bar(std::size_t i) const { return bars[i] - shift; }
};

// The content lines of the row in progress, in order, with the byte offsets
// of their bars found as they were read. A line's bytes and bars stay where
// they were read until keep() copies them into buffers of its own.
struct PendingLines {
  std::string bytes;
  std::vector<PendingLine> lines;
  std::vector<std::uint32_t> bars;
  std::size_t kept = 0;  // lines [0, kept) are in bytes and bars
  // Of all the lines: the most bars of one, the most bytes of one, and
  // whether one holds a character that is no character of the encoding.
  std::uint32_t widest = 0;
  std::size_t longest = 0;
  bool invalid = false;

  PendingLines() = default;
  PendingLines(PendingLines&& other) noexcept { *this = std::move(other); }
  // A string may move its bytes (a short one is held inside it): the kept
  // lines are pointed at them again.
  PendingLines& operator=(PendingLines&& other) noexcept {
    bytes = std::move(other.bytes);
    lines = std::move(other.lines);
    bars = std::move(other.bars);
    kept = other.kept;
    widest = other.widest;
    longest = other.longest;
    invalid = other.invalid;
    repoint();
    other.clear();
    return *this;
  }

  std::size_t count() const { return lines.size(); }
  std::string_view text(const PendingLine& line) const { return line.text; }
  // Adds a line whose bytes and bars stay where they are until keep(); its
  // bars are at offsets[i] - shift in text, and so is the first character
  // that is no character (unless kNoInvalid).
  PendingLine& add_view(std::string_view text, std::uint64_t number, const std::uint32_t* offsets,
                        std::size_t bar_count, std::uint32_t shift, bool special,
                        std::uint32_t first_invalid = kNoInvalid) {
    // Built whole, each field written once.
    PendingLine& line = lines.emplace_back(PendingLine{
        text, offsets, shift, static_cast<std::uint32_t>(bar_count),
        first_invalid == kNoInvalid ? kNoInvalid : first_invalid - shift, number, special});
    widest = std::max(widest, line.bar_count);
    longest = std::max(longest, text.size());
    invalid |= first_invalid != kNoInvalid;
    return line;
  }
  // Adds a line as add_view() does, and keeps it at once.
  PendingLine& add(std::string_view text, std::uint64_t number, const std::uint32_t* offsets,
                   std::size_t bar_count, std::uint32_t shift, bool special,
                   std::uint32_t first_invalid = kNoInvalid) {
    add_view(text, number, offsets, bar_count, shift, special, first_invalid);
    keep();
    return lines.back();
  }
  // Copies the bytes and bars of the lines added with add_view() into bytes
  // and bars.
  void keep() {
    if (kept == lines.size()) return;
    const char* const old_bytes = bytes.data();
    const std::uint32_t* const old_bars = bars.data();
    for (std::size_t k = kept; k < lines.size(); ++k) {
      PendingLine& line = lines[k];
      line.offset = bytes.size();
      bytes.append(line.text);
      line.first_bar = bars.size();
      for (std::size_t i = 0; i < line.bar_count; ++i) bars.push_back(line.bar(i));
      line.shift = 0;
    }
    // Lines kept before need pointing again only when the buffers moved.
    const bool moved = bytes.data() != old_bytes || bars.data() != old_bars;
    const std::size_t from = moved ? 0 : kept;
    kept = lines.size();
    repoint(from);
  }
  void clear() {
    bytes.clear();
    lines.clear();
    bars.clear();
    kept = 0;
    widest = 0;
    longest = 0;
    invalid = false;
  }

 private:
  // Points the kept lines from the from-th on at the buffers.
  void repoint(std::size_t from = 0) {
    for (std::size_t k = from; k < kept; ++k) {
      PendingLine& line = lines[k];
      line.text = std::string_view(bytes).substr(line.offset, line.text.size());
      line.bars = bars.data() + line.first_bar;
    }
  }
};

// The row's width, and working space.
struct BarTable {
  std::size_t width = 0;                 // the most bars of any line: the row's M
  std::vector<std::string_view> pieces;  // working space: one cell's pieces

  void clear() { width = 0; }
};

// Finds the row's width from the bars of every pending line, which were
// found as the lines were read, with their classes. Fails when a bar sits
// past character position kMaxBarPosition.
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
