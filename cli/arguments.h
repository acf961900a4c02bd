// The command line of vemaru-csv.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "outputs/convert_file.h"
#include "vemaru/conversion.h"

namespace vemaru::cli {

struct Arguments {
  std::vector<std::string> sources;      // "-" is standard input
  std::optional<std::string> output;     // -o: the one source's CSV ("-": standard output)
  std::optional<std::string> directory;  // -d: each CSV as DIR/NAME.csv
  Options options;
  bool split = false;     // --split: a CSV file for each table
  Form form = Form::csv;  // --to xlsx, json or jsonl
  unsigned jobs = 0;      // 0: one per core
  bool quiet = false;
  bool help = false;
  bool version = false;
};

// Thrown for a command line that makes no sense; exit status 2.
struct UsageError {
  std::string message;
};

// Parses the arguments after the program name; throws UsageError.
Arguments parse_arguments(const std::vector<std::string>& args);

// The text of --help.
std::string help_text();

}  // namespace vemaru::cli
