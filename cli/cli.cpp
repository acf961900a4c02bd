// vemaru-csv: the arguments parsed into a plan, the plan checked, the jobs
// converted.
#include "cli.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "arguments.h"
#include "batch.h"
#include "checks.h"
#include "plan.h"
#include "vemaru/process.h"
#include "vemaru/version.h"

namespace vemaru::cli {

int run(const std::vector<std::string>& args, const Io& io) {
  Arguments a;
  try {
    a = parse_arguments(args);
  } catch (const UsageError& e) {
    write_text(io.err,
               "vemaru-csv: " + e.message + "\nTry 'vemaru-csv --help' for more information.\n");
    return 2;
  }
  if (a.help || a.version) {
    const std::string text = a.help ? help_text() : std::string("vemaru-csv ") + kVersion + "\n";
    errno = EBADF;
    if (!io.out_closed && write_text(io.out, text)) return 0;
    write_text(io.err, std::string("vemaru-csv: cannot write standard output: ") +
                           std::strerror(errno) + "\n");
    return 1;
  }
  std::vector<Job> jobs = plan(a, io, cores_for(a), shows_progress(a, io));
  RunFiles files;
  check_outputs(jobs, io, files);
  return convert_all(jobs, a, io, files);
}

}  // namespace vemaru::cli
