// What both readings of tables share: they take lines from the line splitter
// and write records through one RecordWriter, counting them in one Result.
#pragma once

#include "lines/splitter.h"
#include "records/record_writer.h"
#include "records/row_failure.h"
#include "vemaru/conversion.h"

namespace vemaru::detail {

// A reading of tables: a LineSink that writes records.
class TableReading : public LineSink {
 public:
  // Writes through writer and counts in result; keep_bom writes the source's
  // byte-order mark into the output.
  TableReading(RecordWriter& writer, Result& result, bool keep_bom)
      : writer_(writer), result_(result), keep_bom_(keep_bom) {}

  void take_bom() final {
    if (keep_bom_) writer_.write_bom();
  }
  bool stopped() const final { return result_.failure != Failure::none; }
  // Ends the source: writes or says what is still in progress.
  virtual void finish() = 0;

 protected:
  RecordWriter& writer_;
  Result& result_;

 private:
  bool keep_bom_;
};

}  // namespace vemaru::detail
