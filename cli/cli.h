// vemaru-csv: the command-line converter over the conversion core.
//
// Arguments -> a plan (each source with its output) -> the checks that keep an
// output from being a source or another source's output -> the conversions,
// several at a time -> messages in the order of the sources, and an exit status.
#pragma once

#include <string>
#include <vector>

namespace vemaru::cli {

// Where the program's standard streams are.
struct Io {
  int in = 0;
  int out = 1;
  int err = 2;
  bool err_is_terminal = false;  // draw a progress bar on err
  bool out_closed = false;       // out stands in for a closed standard output
  bool out_is_terminal = false;  // a workbook is not written to out
};

// Runs vemaru-csv with the arguments after the program name; returns the exit
// status: 0 all converted, 1 a source failed, 2 a wrong command line.
int run(const std::vector<std::string>& args, const Io& io);

}  // namespace vemaru::cli
