#include "vemaru/folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "vemaru/files.h"

namespace vemaru {
namespace {

constexpr const char* kFileName = "vemaru.ini";

bool is_writable_folder(const std::string& folder) {
  struct stat st {};
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         ::access(folder.c_str(), W_OK) == 0;
}

}  // namespace

// The XDG base directory rules ask for a configuration folder that the user
// alone may read and write.
std::optional<std::string> create_folders_for(const std::string& file) {
  const auto slash = file.rfind('/');
  if (slash == std::string::npos || slash == 0) return std::nullopt;
  const std::string parent = file.substr(0, slash);
  if (file_exists(parent)) return std::nullopt;
  for (auto end = parent.find('/', 1);; end = parent.find('/', end + 1)) {
    const std::string folder = parent.substr(0, end);
    if (!file_exists(folder) && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
      return FileError("cannot create the folder", folder, errno).what();
    if (end == std::string::npos) return std::nullopt;
  }
}

std::string settings_file(const std::string& program_folder, const char* xdg_config_home,
                          const char* home) {
  std::string beside_program = program_folder;
  if (!beside_program.empty() && !beside_program.ends_with('/')) beside_program += '/';
  beside_program += kFileName;
  if (!program_folder.empty() &&
      (file_exists(beside_program) || is_writable_folder(program_folder)))
    return beside_program;

  // The XDG base directory rules ignore a relative $XDG_CONFIG_HOME.
  std::string config;
  if (xdg_config_home != nullptr && xdg_config_home[0] == '/') {
    config = xdg_config_home;
  } else if (home != nullptr && home[0] != '\0') {
    config = home;
    if (!config.ends_with('/')) config += '/';
    config += ".config";
  } else {
    return beside_program;  // no home to fall back on: saving will say what failed
  }
  if (!config.ends_with('/')) config += '/';
  return config + "vemaru/" + kFileName;
}

std::string settings_file(const std::string& program_folder) {
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') {
    const passwd* user = ::getpwuid(::getuid());
    home = user != nullptr ? user->pw_dir : nullptr;
  }
  return settings_file(program_folder, std::getenv("XDG_CONFIG_HOME"), home);
}

}  // namespace vemaru
