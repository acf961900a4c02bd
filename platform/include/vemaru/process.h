// The set-up that a program of Vemaru makes before anything else.
#pragma once

#include <array>

namespace vemaru {

// Opens each of the standard descriptors 0, 1 and 2 that is closed on
// /dev/null, so that no file opened later takes its number (and a message
// meant for standard error never lands in a CSV). Tells which were closed.
std::array<bool, 3> open_closed_standard_descriptors();

// On SIGINT, SIGTERM and SIGHUP, removes the temporary files of outputs not
// yet in place, then ends as the signal would (status 128 + its number).
void remove_temporary_files_on_interrupt();

}  // namespace vemaru
