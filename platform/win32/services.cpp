#include "vemaru/services.h"

#include <algorithm>
#include <cstring>
#include <cwctype>

#include "wide.h"

// After windows.h, which it needs.
#include <shellapi.h>

namespace vemaru {
namespace {

using win32::narrow;
using win32::widen;

std::string reason_of(DWORD error) {
  if (const int e = win32::errno_of(error)) return std::strerror(e);
  return win32::message_of(error);
}

// Tells whether name matches a pattern of "*" and "?", as file names
// compare on Windows: without regard to case.
bool matches(std::wstring_view pattern, std::wstring_view name) {
  std::size_t p = 0, n = 0, star = std::wstring_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() &&
        (pattern[p] == L'?' || std::towlower(pattern[p]) == std::towlower(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == L'*') {
      star = p++;
      resume = n;
    } else if (star != std::wstring_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == L'*') ++p;
  return p == pattern.size();
}

// Quotes one argument so that CommandLineToArgvW, and the C runtime of the
// program started, give it back whole: spaces, quotes and backslashes before
// them included. Nothing else is special: there is no shell in between.
void append_quoted(std::wstring& line, std::wstring_view argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    line += argument;
    return;
  }
  line += L'"';
  for (std::size_t i = 0;; ++i) {
    std::size_t backslashes = 0;
    while (i < argument.size() && argument[i] == L'\\') {
      ++backslashes;
      ++i;
    }
    if (i == argument.size()) {
      // Doubled, so that the closing quote stays a quote.
      line.append(backslashes * 2, L'\\');
      break;
    }
    if (argument[i] == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
      line += L'"';
    } else {
      line.append(backslashes, L'\\');
      line += argument[i];
    }
  }
  line += L'"';
}

bool is_plain_file(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

std::string command_line(const std::string& program, const std::vector<std::string>& arguments) {
  std::wstring line;
  append_quoted(line, widen(program));
  for (const std::string& argument : arguments) {
    line += L' ';
    append_quoted(line, widen(argument));
  }
  return narrow(line);
}

std::string SystemServices::program_folder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return current_directory();
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  const std::string utf8 = narrow(path);
  const auto slash = utf8.find_last_of("\\/");
  if (slash == std::string::npos) return current_directory();
  return utf8.substr(0, slash == 2 && utf8[1] == ':' ? 3 : slash);
}

std::string SystemServices::current_directory() {
  const DWORD n = ::GetCurrentDirectoryW(0, nullptr);
  std::wstring path(n, L'\0');
  const DWORD got = ::GetCurrentDirectoryW(n, path.data());
  path.resize(got);
  // Without a final separator, but for the root of a drive ("C:\").
  if (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  return narrow(path);
}

std::optional<std::string> SystemServices::find_file(const std::string& path) {
  const auto slash = path.find_last_of("\\/");
  const std::string pattern = slash == std::string::npos ? path : path.substr(slash + 1);
  if (pattern.empty()) return std::nullopt;
  if (pattern.find_first_of("*?") == std::string::npos) {
    if (is_plain_file(widen(path))) return pattern;
    return std::nullopt;
  }
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileW(widen(path).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return std::nullopt;
  // The first in name order, so the answer does not depend on the file
  // system; matched again on the long name, which the system's own matching
  // may have reached through a short one.
  const std::wstring wide_pattern = widen(pattern);
  std::optional<std::wstring> first;
  do {
    const std::wstring name = found.cFileName;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || !matches(wide_pattern, name))
      continue;
    if (!first || name < *first) first = name;
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  if (!first) return std::nullopt;
  return narrow(*first);
}

std::optional<std::string> SystemServices::delete_file(const std::string& path) {
  if (::DeleteFileW(widen(path).c_str())) return std::nullopt;
  return reason_of(::GetLastError());
}

bool SystemServices::is_program(const std::string& path) {
  if (!is_plain_file(widen(path))) return false;
  std::string ending = path.size() >= 4 ? path.substr(path.size() - 4) : path;
  std::transform(ending.begin(), ending.end(), ending.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return ending == ".exe" || ending == ".com";
}

std::optional<std::string> SystemServices::launch(const std::string& program,
                                                  const std::vector<std::string>& arguments) {
  std::wstring line = widen(command_line(program, arguments));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWNORMAL;  // a normal window that takes the focus
  PROCESS_INFORMATION process{};
  // A program named with its folder is started as it is; a bare name is
  // looked for as the system looks for commands.
  const bool has_folder = program.find_first_of("\\/:") != std::string::npos;
  const std::wstring application = widen(program);
  if (!::CreateProcessW(has_folder ? application.c_str() : nullptr, line.data(), nullptr, nullptr,
                        FALSE, 0, nullptr, nullptr, &startup, &process))
    return "cannot start '" + program + "': " + reason_of(::GetLastError());
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return std::nullopt;
}

std::optional<std::string> SystemServices::open_document(const std::string& path) {
  const auto result = reinterpret_cast<INT_PTR>(
      ::ShellExecuteW(nullptr, L"open", widen(path).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result > 32) return std::nullopt;
  return "cannot open '" + path + "': " +
         reason_of(static_cast<DWORD>(result == SE_ERR_NOASSOC ? ERROR_NO_ASSOCIATION
                                                               : ::GetLastError()));
}

}  // namespace vemaru
