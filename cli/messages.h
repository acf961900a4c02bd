// What vemaru-csv says of a source: its warnings, why it stopped, what failed.
#pragma once

#include "job.h"
#include "outputs/convert_file.h"
#include "vemaru/files.h"

namespace vemaru::cli {

// Adds the messages of a conversion to the job: its warnings, the notes about
// what an earlier run left, a refused output, and where it stopped; marks the
// job failed when it did not convert whole.
void report(Job& job, const Converted& converted);

// Puts a file error in the words of a message about one source.
std::string describe(const FileError& e, const Job& job);

}  // namespace vemaru::cli
