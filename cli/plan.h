// The plan of a run of vemaru-csv: each source with the output its tables go
// to, and what the names name before anything is written.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "arguments.h"
#include "cli.h"
#include "job.h"

namespace vemaru::cli {

// Returns the path of UTF-8 text (std::filesystem would read a narrow string
// in the ANSI code page on Windows), and the UTF-8 text of a path.
std::filesystem::path path_of(const std::string& utf8);
std::string utf8_of(const std::filesystem::path& path);

// Returns the folder and the last part of a normal name.
std::pair<std::string, std::string> folder_and_name(const std::string& normal);

// Returns the jobs of the arguments: each source with its output named and
// what the names name, looked at on threads; with sizes, also how large each
// source is (for the progress shown).
std::vector<Job> plan(const Arguments& a, const Io& io, unsigned threads, bool sizes);

}  // namespace vemaru::cli
