// One conversion of a source into its output, as both programs run it: the
// output opened first (a name that cannot be written stops the run before the
// source is read) and written unnamed, the conversion in the form asked for,
// and the output put in place once complete, unless its name then leads to a
// source or to another output of the run (RunFiles).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "outputs/run_files.h"
#include "vemaru/conversion.h"
#include "vemaru/files.h"
#include "vemaru/streams.h"

namespace vemaru {

// What a source's tables are written as.
enum class Form : std::uint8_t {
  csv,    // CSV in the encoding of Options::to
  xlsx,   // a workbook with a worksheet for each table
  json,   // one JSON array of tables
  jsonl,  // one JSON object a line for each record
};

// Returns the file extension of a form, with its dot.
const char* extension_of(Form form);

// Where one source's tables go.
struct Destination {
  Form form = Form::csv;
  std::string output;             // the file; empty: standard output
  std::string stem;               // not empty: a file for each table, stem-1.EXT, stem-2.EXT ...
  std::optional<FileId> planned;  // what output led to when the run was planned
  bool sync = false;              // the output reaches the disk before it is put in place
};

// What came of a conversion of a file.
struct Converted {
  Result result;
  // Why the output was not put in place (it leads to a source or to another
  // output of the run); the conversion ran, and nothing was written.
  std::optional<std::string> refusal;
  // Warnings about the files an earlier run left (a file for each table).
  std::vector<std::string> notes;
};

// A file error met while the output was being made, before the source was read.
class OutputError : public FileError {
 public:
  explicit OutputError(const FileError& error) : FileError(error) {}
};

// Converts source (label: the source as messages name it) to its destination,
// standard_output standing for an empty output. Throws OutputError, FileError,
// LineError (a record an output cannot take) and std::runtime_error (a
// table's file refused).
Converted convert_file(Source& source, const Options& options, const Destination& to,
                       Sink& standard_output, RunFiles& files, const std::string& label);

}  // namespace vemaru
