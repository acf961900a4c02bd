#include "cli.h"
#include "vemaru/process.h"

int main(int argc, char** argv) {
  // Before any file is opened: no output may take the number of a closed
  // standard descriptor.
  const vemaru::StandardStreams streams = vemaru::prepare_process();
  return vemaru::cli::run(
      vemaru::program_arguments(argc, argv),
      vemaru::cli::Io{0, 1, 2, streams.err_is_terminal, streams.closed[1], vemaru::is_terminal(1)});
}
