// The grid reading as a taker of lines: each line goes to the GridReader,
// and what it wrote or where it failed is counted in the Result.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "grid/reader.h"
#include "records/reading.h"
#include "vemaru/conversion.h"

namespace vemaru::detail {

// Reads box-drawn tables of any style (grid/reader.h), a record for each row.
class GridReading final : public TableReading {
 public:
  GridReading(Encoding encoding, bool one_line, Joiner joiner, RecordWriter& writer, Result& result,
              bool keep_bom)
      : TableReading(writer, result, keep_bom),
        reader_(encoding, one_line, std::move(joiner), writer) {}

  // The grid reading cuts a line by its display columns, not by the format's bars.
  void take_line(std::string_view line, std::uint64_t number, const LineInfo&,
                 const std::uint32_t*) override {
    last_ = number;
    done(reader_.take_line(line, number), number);
  }
  // A line too long to hold whole is prose.
  void take_long_line(const LongLine&, std::uint64_t number) override {
    last_ = number;
    done(reader_.take_prose(), number);
  }
  void finish() override {
    if (!stopped()) done(reader_.finish(), last_);
  }
  // Sets how much of a table is held before it streams; for tests.
  void set_hold_bytes(std::size_t bytes) { reader_.set_hold_bytes(bytes); }

 private:
  void done(std::optional<RowFailure> failure, std::uint64_t number) {
    result_.records = reader_.records();
    std::vector<Warning>& warnings = reader_.warnings();
    for (const Warning& warning : warnings) result_.warn(warning);
    warnings.clear();
    if (failure) stop(result_, std::move(*failure), number);
  }

  GridReader reader_;
  std::uint64_t last_ = 0;  // the last line taken
};

}  // namespace vemaru::detail
