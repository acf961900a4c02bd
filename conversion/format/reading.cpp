#include "format/reading.h"

#include <utility>

namespace vemaru::detail {

FormatReading::FormatReading(Encoding encoding, bool one_line, const Joiner* joiner,
                             RecordWriter& writer, Result& result, bool keep_bom)
    : TableReading(writer, result, keep_bom),
      encoding_(encoding),
      one_line_(one_line),
      joiner_(joiner) {}

void FormatReading::take_line(std::string_view line, std::uint64_t number, const LineInfo& info,
                              const std::uint32_t* bars) {
  take_scanned(reinterpret_cast<const unsigned char*>(line.data()), info, number, bars);
  // The line's bytes go away when this returns.
  pendingLines.keep();
}

std::size_t FormatReading::take_lines(const unsigned char* base, const LineScan& scan,
                                      std::uint64_t number) {
  std::size_t taken = 0;
  for (const LineInfo& info : scan.lines) {
    if (stopped()) break;
    take_scanned(base + info.begin, info, number + taken, scan.bars.data() + info.first_bar);
    ++taken;
  }
  return taken;
}

// Takes one line that a scan found: its bytes at line, which stay there until
// keep_lines(); its offsets in info and bars count from line - info.begin.
void FormatReading::take_scanned(const unsigned char* line, const LineInfo& info,
                                 std::uint64_t number, const std::uint32_t* bars) {
  const LineKind kind = kind_of(info.classes);
  if (kind != LineKind::content) {
    // Most frame lines are separators between rows.
    if (kind == LineKind::separator && !one_line_)
      flush(number);
    else
      on_line_of_kind(kind, {}, number, nullptr, 0, 0, false, kNoInvalid, nullptr);
    return;
  }
  // Spaces off both ends; the bars move with the start. A content line holds
  // a bar, so neither loop runs off it.
  std::size_t first = 0;
  while (line[first] == ' ') ++first;
  std::size_t last = info.end - info.begin;
  while (line[last - 1] == ' ') --last;
  const std::string_view text(reinterpret_cast<const char*>(line + first), last - first);
  const auto shift = static_cast<std::uint32_t>(info.begin + first);
  if (!one_line_ && pendingLines.count() < static_cast<std::size_t>(kMaxRowLines)) {
    // A line of a row in progress, as on_line_of_kind() adds it.
    pendingLines.add_view(text, number, bars, info.bar_count, shift, info.special,
                          info.first_invalid);
    return;
  }
  on_line_of_kind(kind, text, number, bars, info.bar_count, shift, info.special, info.first_invalid,
                  nullptr);
}

void FormatReading::take_long_line(const LongLine& line, std::uint64_t number) {
  if (line.chars == 0) return;
  on_line_of_kind(kind_of(line.classes), line.head, number, nullptr, 0, 0, false, kNoInvalid,
                  &line);
}

void FormatReading::on_line_of_kind(LineKind kind, std::string_view line, std::uint64_t number,
                                    const std::uint32_t* bars_at, std::size_t bar_count,
                                    std::uint32_t shift, bool special, std::uint32_t first_invalid,
                                    const LongLine* long_line) {
  switch (kind) {
    case LineKind::top_border:
      writer_.end_table();
      if (pendingLines.count() > 0)
        result_.warn({Warning::Kind::rows_dropped, pendingLines.lines.front().number});
      pendingLines.clear();
      bars_.clear();
      break;
    case LineKind::bottom_border:
      flush(number);
      writer_.end_table();
      break;
    case LineKind::separator:
      if (!one_line_) flush(number);
      break;
    case LineKind::content: {
      if (one_line_) {
        pendingLines.clear();
      } else if (pendingLines.count() >= static_cast<std::size_t>(kMaxRowLines)) {
        stop(result_, Failure::too_many_lines, number, {});
        return;
      }
      if (long_line) {
        // The head of a long line: its bars are found in what is kept.
        head_bars_.clear();
        auto p = reinterpret_cast<const unsigned char*>(line.data());
        find_bars(encoding_, p, p + line.size(), head_bars_);
        const bool has_special = line.find_first_of(",\"") != std::string_view::npos;
        std::uint32_t invalid = kNoInvalid;
        if (!head_bars_.empty()) {
          invalid = find_invalid(encoding_, p + head_bars_.front(), p + line.size());
          if (invalid != kNoInvalid) invalid += head_bars_.front();
        }
        PendingLine& added = pendingLines.add(line, number, head_bars_.data(), head_bars_.size(), 0,
                                              has_special, invalid);
        added.truncated = long_line->truncated;
        added.bar_past_limit = long_line->bar_past_limit;
        added.chars = long_line->chars;
      } else {
        pendingLines.add_view(line, number, bars_at, bar_count, shift, special, first_invalid);
      }
      if (one_line_) flush(number);
      break;
    }
    case LineKind::other:
      break;
  }
}

// Writes the row in progress; number is the line that ends it.
void FormatReading::flush(std::uint64_t number) {
  if (pendingLines.count() == 0) return;
  invalid_lines_.clear();
  auto failure = FlushRow(encoding_, pendingLines, bars_, writer_, joiner_, &invalid_lines_);
  if (!failure) {
    ++result_.records;
    for (const std::uint64_t line : invalid_lines_)
      result_.warn({Warning::Kind::invalid_bytes, line});
    return;
  }
  stop(result_, std::move(*failure), number);
}

void FormatReading::finish() {
  // A table without its bottom border: the format writes no record for the
  // row in progress.
  if (!stopped() && pendingLines.count() > 0)
    result_.warn({Warning::Kind::row_not_closed, pendingLines.lines.front().number});
}

void FormatReading::adopt(FormatReading& piece, std::uint64_t lines_before) {
  pendingLines = std::move(piece.pendingLines);
  for (PendingLine& line : pendingLines.lines) line.number += lines_before;
}

}  // namespace vemaru::detail
