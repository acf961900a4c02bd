// The format reading: the word processor's own rules for its ruled tables.
//
// Each line is classified by the first of its box classes (lines/scan.h): a
// top border drops the row in progress, a bottom border and (unless in
// one-line mode) a separator flush it with FlushRow, and a content line is
// added to pendingLines (in one-line mode: alone, then flushed); any other
// line is passed over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "format/row_assembler.h"
#include "lines/limits.h"
#include "lines/splitter.h"
#include "records/reading.h"
#include "records/record_writer.h"
#include "vemaru/conversion.h"

namespace vemaru::detail {

// Reads tables by the format's rules, writing a record for each row.
class FormatReading final : public TableReading {
 public:
  // Counts records, warnings and the failure in result; see TableReading.
  FormatReading(Encoding encoding, bool one_line, const Joiner* joiner, RecordWriter& writer,
                Result& result, bool keep_bom);

  void take_line(std::string_view line, std::uint64_t number, const LineInfo& info,
                 const std::uint32_t* bars) override;
  std::size_t take_lines(const unsigned char* base, const LineScan& scan,
                         std::uint64_t number) override;
  // Copies the bytes of the row in progress that are still where they were read.
  void keep_lines() override { pendingLines.keep(); }
  void take_long_line(const LongLine& line, std::uint64_t number) override;
  // Ends the source: a row still in progress is said, not written.
  void finish() override;
  // Forgets the row in progress, for a fresh piece.
  void restart() {
    pendingLines.clear();
    bars_.clear();
  }
  // Takes over the row that the reading of the following piece left in
  // progress, its lines numbered from lines_before + 1.
  void adopt(FormatReading& piece, std::uint64_t lines_before);

 private:
  void on_line_of_kind(LineKind kind, std::string_view line, std::uint64_t number,
                       const std::uint32_t* bars_at, std::size_t bar_count, std::uint32_t shift,
                       bool special, std::uint32_t first_invalid, const LongLine* long_line);
  void flush(std::uint64_t number);
  void take_scanned(const unsigned char* line, const LineInfo& info, std::uint64_t number,
                    const std::uint32_t* bars);

  const Encoding encoding_;
  const bool one_line_;
  const Joiner* const joiner_;

  PendingLines pendingLines;  // the content lines of the row in progress
  BarTable bars_;
  std::vector<std::uint32_t> head_bars_;      // the bars of a long line's head
  std::vector<std::uint64_t> invalid_lines_;  // of the row being flushed
};

}  // namespace vemaru::detail
