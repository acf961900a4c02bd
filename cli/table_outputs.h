// Outputs made table by table: --split writes a CSV file for each table,
// --to xlsx one workbook with a worksheet for each. Both are TableSinks: the
// conversion tells them where each table's records start and end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vemaru/conversion.h"
#include "vemaru/files.h"

namespace vemaru::cli {

// Returns the file of the index-th table (from 1) of a split output: stem-index.csv.
std::string split_name(const std::string& stem, std::size_t index);

// Writes each table's records to a file of its own, stem-1.csv, stem-2.csv ...,
// each through an AtomicFile that is committed when its table ends. The bytes
// outside tables (the BOM) open every file.
class SplitSink final : public TableSink {
 public:
  // is_source tells whether a file is one of the sources, which is never
  // written; it is asked again when each file is put in place.
  SplitSink(std::string stem, std::function<bool(const FileId&)> is_source);
  ~SplitSink() override;

  void write(std::string_view bytes) override;
  void begin_table() override;
  void end_table() override;
  // Returns the tables written so far.
  std::size_t count() const { return count_; }

 private:
  std::string stem_;
  std::function<bool(const FileId&)> is_source_;
  std::string outside_;  // the bytes written outside any table
  std::optional<AtomicFile> file_;
  std::size_t count_ = 0;
};

// Tells whether this program was built with libxlsxwriter, so --to xlsx works.
bool xlsx_built_in();

// Returns how many workbooks may be made at once: each holds a few files open
// while its tables are read, and the files that libxlsxwriter opens for its
// worksheets come from one budget for the whole process.
unsigned workbooks_at_once();

// Describes a warning as it holds for a workbook: bytes that are no character
// go into it as U+FFFD, not as they are.
std::string describe_for_workbook(const Warning& warning, Encoding encoding);

// Reads the CSV of the conversion (in UTF-8) back into cells and puts each
// table on a worksheet of its own, "Table 1", "Table 2" ..., every cell as
// text. The cells are kept in an unnamed temporary file while the source is
// read; commit() builds the workbook from them, in another, and copies it to
// out. Throws std::runtime_error for a table or a cell past what a worksheet
// holds, or when the library fails, and FileError for the temporary files;
// then nothing reaches out.
class WorkbookSink final : public TableSink {
 public:
  // The zip of a workbook whose parts may come to zip64_from bytes or more
  // has ZIP64 records (more than 4 GiB cannot be told without them).
  static constexpr std::uint64_t kZip64From = std::uint64_t{0xFFFFFFFF} - (std::uint64_t{64} << 20);

  explicit WorkbookSink(std::uint64_t zip64_from = kZip64From);
  ~WorkbookSink() override;

  void write(std::string_view bytes) override;
  void begin_table() override;
  void end_table() override;
  // Writes the workbook, then its bytes to out.
  void commit(Sink& out);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Converts a source table by table: with a stem, into stem-1.csv, stem-2.csv
// ...; without, into a workbook written to output, or to standard_output when
// output is empty. Throws FileError and std::runtime_error.
Result convert_by_table(Source& source, const Options& options, const std::string& stem,
                        const std::string& output, Sink& standard_output,
                        const std::function<bool(const FileId&)>& is_source);

}  // namespace vemaru::cli
