// The conversions of a run of vemaru-csv, several at a time.
#pragma once

#include <vector>

#include "arguments.h"
#include "cli.h"
#include "job.h"
#include "outputs/run_files.h"

namespace vemaru::cli {

// Tells whether progress may be shown: on a terminal, unless asked not to.
bool shows_progress(const Arguments& a, const Io& io);

// Returns the threads a run may use.
unsigned cores_for(const Arguments& a);

// Converts every job that the checks let run, each through convert_file(), on
// threads, printing each job's messages in the order of the jobs; returns the
// exit status: 0 when all converted, else 1.
int convert_all(std::vector<Job>& jobs, const Arguments& a, const Io& io, RunFiles& files);

}  // namespace vemaru::cli
