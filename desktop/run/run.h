// One conversion as the Convert button runs it: check the source, ask before
// overwriting the destination, convert into a temporary file and rename it over
// the destination, delete the source when the settings say so, report the end
// and ask whether to go on, and on No start the spreadsheet on the CSV. Where
// the format's reading finds no table but the grid reading would give records,
// the user is asked, before the end, whether to write the destination again
// with the grid reading.
// Every question and message goes through Services::message_box.
#pragma once

#include <string>

#include "vemaru/services.h"
#include "vemaru/settings.h"

namespace vemaru {

// Runs one conversion from srcFile to destFile. A relative srcFile that names
// an existing file becomes absolute, in place.
void run_conversion(std::string& srcFile, const std::string& destFile, const Settings& settings,
                    Services& services);

}  // namespace vemaru
