// Where the program keeps its settings file.
#pragma once

#include <optional>
#include <string>

namespace vemaru {

// Where the settings file is: "vemaru.ini" in the program's folder when that
// file exists or the folder is writable; else in the user's configuration
// folder: "vemaru/vemaru.ini" in $XDG_CONFIG_HOME (else ~/.config) on POSIX,
// "Vemaru\vemaru.ini" in %APPDATA% on Windows.
std::string settings_file(const std::string& program_folder);

#ifndef _WIN32
// Chooses as above with the environment given: xdg_config_home and home stand
// for $XDG_CONFIG_HOME and $HOME, nullptr when unset.
std::string settings_file(const std::string& program_folder, const char* xdg_config_home,
                          const char* home);
#endif

// Creates the missing folders above file, readable and writable by the user
// alone; returns what failed, with the folder and the system's reason.
std::optional<std::string> create_folders_for(const std::string& file);

}  // namespace vemaru
