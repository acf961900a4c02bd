#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "cli.h"

int main(int argc, char** argv) {
  // A closed standard output shows up as EPIPE from write(), not as a signal.
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> args(argv + 1, argv + argc);
  return vemaru::cli::run(args, vemaru::cli::Io{0, 1, 2, ::isatty(2) == 1});
}
