/*
 * Puts the standard streams in order, reads the arguments as narrow strings and writes text to a
 * descriptor. prepare_process fills closed descriptors with NUL before it sets binary mode, then
 * registers the handler that removes temporary files on interrupt. write_text goes to a console as
 * wide characters and to anything else as unchanged bytes, and reports failure through errno.
 */
#include "vemaru/process.h"

#include "vemaru/files.h"
#include "wide.h"

// After windows.h, which it needs.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cerrno>

namespace vemaru {
namespace {

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

BOOL WINAPI on_interrupt(DWORD) {
  remove_temporary_files();
  // Not handled: the system's own handler ends the process as Ctrl-C does.
  return FALSE;
}

}  // namespace

StandardStreams prepare_process() {
  StandardStreams streams;
  streams.closed = open_closed_standard_descriptors();
  // Bytes in and out as they are: text mode would turn LF into CR LF.
  for (int fd = 0; fd < 3; ++fd) ::_setmode(fd, _O_BINARY);
  remove_temporary_files_on_interrupt();
  streams.err_is_terminal = is_terminal(2);
  return streams;
}

std::array<bool, 3> open_closed_standard_descriptors() {
  std::array<bool, 3> closed{};
  constexpr DWORD kStandard[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int fd = 0; fd < 3; ++fd) {
    // -1 means the descriptor is not open, -2 that it is open with no stream behind it.
    if (handle_of(fd) != INVALID_HANDLE_VALUE && handle_of(fd) != reinterpret_cast<HANDLE>(-2))
      continue;
    // Set even if NUL then fails to open: it records how the process started.
    closed[static_cast<std::size_t>(fd)] = true;
    const int opened = ::_wopen(L"NUL", (fd == 0 ? _O_RDONLY : _O_WRONLY) | _O_BINARY);
    if (opened < 0) continue;
    // With 0 open and 1 closed, the lowest free descriptor is 1 already; otherwise NUL is moved to
    // fd.
    if (opened != fd) {
      ::_dup2(opened, fd);
      ::_close(opened);
    }
    ::SetStdHandle(kStandard[fd], handle_of(fd));
  }
  return closed;
}

void remove_temporary_files_on_interrupt() { ::SetConsoleCtrlHandler(on_interrupt, TRUE); }

std::vector<std::string> program_arguments(int, char**) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(win32::narrow(wide[i]));
  ::LocalFree(wide);
  return arguments;
}

bool write_text(int fd, std::string_view text) {
  const HANDLE handle = handle_of(fd);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return false;
  }
  DWORD mode = 0;
  // Succeeds only for a console, so files and pipes go on to WriteFile.
  if (::GetConsoleMode(handle, &mode)) {
    // A console shows wide characters whatever its code page.
    std::wstring wide = win32::widen(text);
    std::wstring_view rest = wide;
    while (!rest.empty()) {
      DWORD n = 0;
      // A call may take only part of the text; taking nothing counts as failure, or the loop would
      // never end.
      if (!::WriteConsoleW(handle, rest.data(), static_cast<DWORD>(rest.size()), &n, nullptr) ||
          n == 0) {
        errno = EIO;
        return false;
      }
      rest.remove_prefix(n);
    }
    return true;
  }
  while (!text.empty()) {
    DWORD n = 0;
    if (!::WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &n, nullptr)) {
      const int e = win32::errno_of(::GetLastError());
      // 0 means the system error has no errno counterpart.
      errno = e != 0 ? e : EIO;
      return false;
    }
    text.remove_prefix(n);
  }
  return true;
}

bool is_terminal(int fd) {
  DWORD mode = 0;
  return ::GetConsoleMode(handle_of(fd), &mode) != 0;
}

}  // namespace vemaru
