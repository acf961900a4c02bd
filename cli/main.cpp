#include <unistd.h>

#include <array>
#include <csignal>
#include <string>
#include <vector>

#include "cli.h"
#include "vemaru/process.h"

int main(int argc, char** argv) {
  // Before any file is opened: no output may take the number of a closed
  // standard descriptor.
  const std::array<bool, 3> closed = vemaru::open_closed_standard_descriptors();
  vemaru::remove_temporary_files_on_interrupt();
  // A closed standard output shows up as EPIPE from write(), not as a signal.
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> args(argv + 1, argv + argc);
  return vemaru::cli::run(args, vemaru::cli::Io{0, 1, 2, ::isatty(2) == 1, closed[1]});
}
