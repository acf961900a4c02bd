// The set-up that a program of Vemaru makes before anything else, and its
// standard streams.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace vemaru {

// What the program found of its standard streams at start.
struct StandardStreams {
  std::array<bool, 3> closed{};  // descriptors 0, 1 and 2 that were closed
  bool err_is_terminal = false;
};

// Sets the process up before anything else: the closed standard descriptors
// opened on the null device, temporary files removed on interrupts, a closed
// pipe told as an error of the write rather than a signal, and on Windows the
// standard streams in binary mode.
StandardStreams prepare_process();

// Opens each of the standard descriptors 0, 1 and 2 that is closed on the
// null device, so that no file opened later takes its number (and a message
// meant for standard error never lands in a CSV). Tells which were closed.
std::array<bool, 3> open_closed_standard_descriptors();

// On SIGINT, SIGTERM and SIGHUP (on Windows, Ctrl-C, Ctrl-Break and closing
// the console), removes the temporary files of outputs not yet in place, then
// ends as the signal would (status 128 + its number).
void remove_temporary_files_on_interrupt();

// The program's arguments after its name, as UTF-8: on Windows read from the
// wide command line, so that names outside the ANSI code page arrive whole.
std::vector<std::string> program_arguments(int argc, char** argv);

// Writes all of text to a standard stream; false, with errno set, when it
// cannot. UTF-8 text for a Windows console is shown in its wide characters.
bool write_text(int fd, std::string_view text);

// Tells whether fd is a terminal (a console on Windows).
bool is_terminal(int fd);

}  // namespace vemaru
