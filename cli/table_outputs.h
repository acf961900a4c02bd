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
#include <vector>

#include "run_files.h"
#include "vemaru/conversion.h"
#include "vemaru/files.h"

namespace vemaru::cli {

// Returns the file of the index-th table (from 1) of a split output: stem-index.csv.
std::string split_name(const std::string& stem, std::size_t index);

// Writes each table's records to a file of its own, stem-1.csv, stem-2.csv ...,
// each through an AtomicFile that files puts in place when its table ends.
// The bytes outside tables (the BOM) open every file.
class SplitSink final : public TableSink {
 public:
  // source is the source as messages name it.
  SplitSink(std::string stem, RunFiles& files, std::string source);
  ~SplitSink() override;

  void write(std::string_view bytes) override;
  void begin_table() override;
  void end_table() override;
  // Returns the tables written so far.
  std::size_t count() const { return count_; }
  // Removes what an earlier run with more tables left: stem-(count()+1).csv
  // and the names after it, as long as each is there, when it is a regular
  // file (a link is not followed) and neither a source nor an output of this
  // run. Returns a warning for each file there that it leaves.
  std::vector<std::string> remove_stale();

 private:
  std::string stem_;
  RunFiles& files_;
  std::string source_;
  std::string outside_;  // the bytes written outside any table
  std::optional<AtomicFile> file_;
  std::optional<FileId> planned_;  // what file_'s name led to when its table began
  std::size_t count_ = 0;
};

// Converts a source into stem-1.csv, stem-2.csv ... and, when the conversion
// is complete, removes what an earlier run with more tables left; warnings
// gets a message for each such file that stays. Throws FileError and
// std::runtime_error (a refused file).
Result convert_split(Source& source, const Options& options, const std::string& stem,
                     RunFiles& files, const std::string& label, std::vector<std::string>& warnings);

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

// Converts a source into a workbook written to output, or to standard_output
// when output is empty; files puts a written output in place, as the output
// of label. Throws FileError and std::runtime_error.
Result convert_by_table(Source& source, const Options& options, const std::string& output,
                        Sink& standard_output, RunFiles& files, const std::string& label);

}  // namespace vemaru::cli
