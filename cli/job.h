// One source of a run of vemaru-csv, where its tables go, and what came of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "outputs/convert_file.h"
#include "vemaru/files.h"

namespace vemaru::cli {

inline constexpr const char* kStandardInputLabel = "<stdin>";
inline constexpr const char* kStandardOutputLabel = "standard output";

struct Job {
  std::string source;   // "-" for standard input
  std::string label;    // the source as messages name it
  Destination to;       // to.output empty: standard output
  std::string refusal;  // why the job must not run, found before any file is opened
  std::vector<std::string> messages;
  bool failed = false;
  // What the source's name named when the outputs were planned.
  std::optional<FileId> source_id;
  std::uint64_t size = 0;  // of a regular source file
  std::string output_key;  // the output's absolute, normal name
};

}  // namespace vemaru::cli
