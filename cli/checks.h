// The checks of a plan before anything is written: no output is a source,
// and no two sources share an output.
#pragma once

#include <vector>

#include "cli.h"
#include "job.h"
#include "outputs/run_files.h"

namespace vemaru::cli {

// Refuses outputs that are a source, or that two sources would share, and
// counts the sources in files.
void check_outputs(std::vector<Job>& jobs, const Io& io, RunFiles& files);

}  // namespace vemaru::cli
