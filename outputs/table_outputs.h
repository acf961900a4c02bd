// Outputs made table by table: --split writes a CSV file for each table,
// --to xlsx one workbook with a worksheet for each, --to json and jsonl JSON.
// The CSV ones are TableSinks (told where each table's records start and end),
// the others RecordSinks (handed the cells).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "outputs/run_files.h"
#include "vemaru/conversion.h"
#include "vemaru/files.h"
#include "vemaru/records.h"

namespace vemaru {

// A failure at a line of the source: a record that an output cannot take.
struct LineError : std::runtime_error {
  LineError(std::uint64_t at, const std::string& what) : std::runtime_error(what), line(at) {}
  std::uint64_t line;
};

// Returns the file of the index-th table (from 1) of a split output:
// stem-index.csv, or with the extension given.
std::string split_name(const std::string& stem, std::size_t index,
                       const std::string& extension = ".csv");

// The files of a split output, stem-1.EXT, stem-2.EXT ..., one for each table,
// each an AtomicFile that files puts in place when its table ends.
class SplitFiles {
 public:
  // source is the source as messages name it.
  SplitFiles(std::string stem, std::string extension, RunFiles& files, std::string source);

  // Opens the file of the next table; throws std::runtime_error when its
  // name leads to a source.
  AtomicFile& open_next();
  // Puts the file of the table in progress in place; throws when refused.
  void commit();
  // Tells whether a table's file is open.
  bool open() const { return file_.has_value(); }
  // Returns the file of the table in progress.
  AtomicFile& file() { return *file_; }
  // Returns the tables begun so far.
  std::size_t count() const { return count_; }
  // Removes what an earlier run with more tables left: stem-(count()+1).EXT
  // and the names after it, as long as each is there, when it is a regular
  // file (a link is not followed) and neither a source nor an output of this
  // run. Returns a warning for each file there that it leaves.
  std::vector<std::string> remove_stale();

 private:
  std::string stem_;
  std::string extension_;
  RunFiles& files_;
  std::string source_;
  std::optional<AtomicFile> file_;
  std::optional<FileId> planned_;  // what file_'s name led to when its table began
  std::size_t count_ = 0;
};

// Writes each table's CSV to a file of its own (SplitFiles). The bytes
// outside tables (the BOM) open every file.
class SplitSink final : public TableSink {
 public:
  explicit SplitSink(SplitFiles& files) : files_(files) {}
  // A table that was begun and not ended (a read error) leaves its file as it was.
  ~SplitSink() override = default;

  void write(std::string_view bytes) override;
  void begin_table() override;
  void end_table() override;

 private:
  SplitFiles& files_;
  std::string outside_;  // the bytes written outside any table
};

// Writes each table as JSON (JsonSink, or JsonLinesSink with the tables
// counted on from file to file) to a file of its own (SplitFiles).
class SplitJsonSink final : public RecordSink {
 public:
  SplitJsonSink(SplitFiles& files, bool lines) : files_(files), lines_(lines) {}

  void begin_table(std::uint64_t line) override;
  void record(std::uint64_t line, const std::string_view* cells, std::size_t count) override;
  void end_table() override;

 private:
  SplitFiles& files_;
  bool lines_;
  std::optional<JsonSink> json_;
  std::optional<JsonLinesSink> json_lines_;
};

// Converts a source into stem-1.EXT, stem-2.EXT ... (CSV, or JSON for the
// extensions .json and .jsonl) and, when the conversion is complete, removes
// what an earlier run with more tables left; warnings gets a message for each
// such file that stays. Throws FileError and std::runtime_error (a refused file).
Result convert_split(Source& source, const Options& options, const std::string& stem,
                     const std::string& extension, RunFiles& files, const std::string& label,
                     std::vector<std::string>& warnings);

// Tells whether this program was built with libxlsxwriter, so --to xlsx works.
bool xlsx_built_in();

// Returns how many workbooks may be made at once: each holds a few files open
// while its tables are read, and the files that libxlsxwriter opens for its
// worksheets come from one budget for the whole process.
unsigned workbooks_at_once();

// Takes the records of the conversion as cells and puts each
// table on a worksheet of its own, "Table 1", "Table 2" ..., every cell as
// text. The cells are kept in an unnamed temporary file while the source is
// read; commit() builds the workbook from them, in another, and copies it to
// out. Throws std::runtime_error for a table or a cell past what a worksheet
// holds, or when the library fails, and FileError for the temporary files;
// then nothing reaches out.
class WorkbookSink final : public RecordSink {
 public:
  // The zip of a workbook whose parts may come to zip64_from bytes or more
  // has ZIP64 records (more than 4 GiB cannot be told without them).
  static constexpr std::uint64_t kZip64From = std::uint64_t{0xFFFFFFFF} - (std::uint64_t{64} << 20);

  explicit WorkbookSink(std::uint64_t zip64_from = kZip64From);
  ~WorkbookSink() override;

  void begin_table(std::uint64_t line) override;
  void record(std::uint64_t line, const std::string_view* cells, std::size_t count) override;
  void end_table() override;
  // Writes the workbook, then its bytes to out.
  void commit(Sink& out);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vemaru
