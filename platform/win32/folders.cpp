#include "vemaru/folders.h"

#include <cstdlib>

#include "vemaru/files.h"
#include "wide.h"

namespace vemaru {
namespace {

constexpr const char* kFileName = "vemaru.ini";

// Tells whether a file can be made in folder, by making one that the system
// deletes at once: the attributes of a folder say nothing of its permissions.
bool is_writable_folder(const std::string& folder) {
  const std::wstring probe = win32::widen(folder + "\\.vemaru-probe.tmp");
  const HANDLE handle =
      ::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  ::CloseHandle(handle);
  return true;
}

}  // namespace

std::string settings_file(const std::string& program_folder) {
  std::string beside_program = program_folder;
  if (!beside_program.empty() && !win32::is_separator(beside_program.back()))
    beside_program += '\\';
  beside_program += kFileName;
  if (!program_folder.empty() &&
      (file_exists(beside_program) || is_writable_folder(program_folder)))
    return beside_program;
  const wchar_t* appdata = ::_wgetenv(L"APPDATA");
  if (appdata == nullptr || appdata[0] == L'\0')
    return beside_program;  // saving will say what failed
  std::string folder = win32::narrow(appdata);
  if (!win32::is_separator(folder.back())) folder += '\\';
  return folder + "Vemaru\\" + kFileName;
}

std::optional<std::string> create_folders_for(const std::string& file) {
  const std::string parent = win32::folder_of(file);
  if (parent == "." || file_exists(parent)) return std::nullopt;
  // Each missing folder from the first below the root or the drive.
  for (std::size_t at = parent.find_first_of("\\/", parent.size() > 2 && parent[1] == ':' ? 3 : 1);;
       at = parent.find_first_of("\\/", at + 1)) {
    const std::string folder = parent.substr(0, at);
    if (!folder.empty() && !file_exists(folder) &&
        !::CreateDirectoryW(win32::widen(folder).c_str(), nullptr) &&
        ::GetLastError() != ERROR_ALREADY_EXISTS) {
      const DWORD error = ::GetLastError();
      if (const int e = win32::errno_of(error))
        return FileError("cannot create the folder", folder, e).what();
      return FileError("cannot create the folder", folder, win32::message_of(error)).what();
    }
    if (at == std::string::npos) return std::nullopt;
  }
}

}  // namespace vemaru
