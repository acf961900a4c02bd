#include "vemaru/scratch.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>
#include <utility>

#include "temporaries.h"
#include "vemaru/files.h"
#include "wide.h"

namespace vemaru {
namespace {

// A failed call, in the words of FileError: an errno value where there is
// one, so that messages read as on POSIX, else the system's own words.
FileError failure(std::string action, std::string path, DWORD error) {
  if (const int e = win32::errno_of(error)) return FileError(std::move(action), std::move(path), e);
  return FileError(std::move(action), std::move(path), win32::message_of(error));
}

OVERLAPPED at(std::uint64_t offset) {
  OVERLAPPED place{};
  place.Offset = static_cast<DWORD>(offset);
  place.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return place;
}

}  // namespace

std::string temporary_folder() {
  wchar_t folder[MAX_PATH + 1];
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, folder);
  if (n == 0 || n > MAX_PATH) return ".";
  std::string path = win32::narrow(std::wstring_view(folder, n));
  // Without its final separator, as $TMPDIR is; "C:\" keeps it.
  while (path.size() > 3 && win32::is_separator(path.back())) path.pop_back();
  return path;
}

// The file has a name, for the library's _wfopen: a file the system deletes
// on close would need every other opener to share deletion, which the C
// runtime's fopen does not.
ScratchFile::ScratchFile(std::string folder) : folder_(std::move(folder)) {
  thread_local std::minstd_rand random(std::random_device{}());
  const std::string prefix =
      folder_.empty() || win32::is_separator(folder_.back()) ? folder_ : folder_ + "\\";
  DWORD error = ERROR_FILE_EXISTS;
  for (int attempt = 0;
       attempt < 100 && (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS); ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, ".vemaru-%08x.tmp", static_cast<unsigned>(random()));
    temporary_ = prefix + name;
    wide_temporary_ = win32::widen(temporary_);
    // Known to the interrupt handler before it exists.
    temporary_slot_ = detail::hold_temporary(wide_temporary_.c_str());
    const HANDLE handle = ::CreateFileW(wide_temporary_.c_str(), GENERIC_READ | GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      handle_ = handle;
      name_ = temporary_;
      return;
    }
    error = ::GetLastError();
    detail::release_temporary(std::exchange(temporary_slot_, -1));
  }
  temporary_.clear();
  throw failure("cannot create a temporary file in", folder_, error);
}

ScratchFile::~ScratchFile() {
  ::CloseHandle(static_cast<HANDLE>(handle_));
  ::DeleteFileW(wide_temporary_.c_str());
  detail::release_temporary(temporary_slot_);
}

void ScratchFile::append(std::string_view bytes) {
  while (!bytes.empty()) {
    OVERLAPPED place = at(end_);
    DWORD n = 0;
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (!::WriteFile(static_cast<HANDLE>(handle_), bytes.data(), wanted, &n, &place))
      throw failure("cannot write a temporary file in", folder_, ::GetLastError());
    end_ += n;
    bytes.remove_prefix(n);
  }
}

std::size_t ScratchFile::read_at(char* buffer, std::size_t size, std::uint64_t offset) {
  OVERLAPPED place = at(offset);
  DWORD n = 0;
  const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (!::ReadFile(static_cast<HANDLE>(handle_), buffer, wanted, &n, &place)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_HANDLE_EOF) return 0;
    throw failure("cannot read a temporary file in", folder_, error);
  }
  return n;
}

std::FILE* open_unnamed_stream(const std::string& folder) {
  wchar_t name[MAX_PATH + 1];
  if (::GetTempFileNameW(win32::widen(folder).c_str(), L"vem", 0, name) == 0) {
    errno = win32::errno_of(::GetLastError());
    if (errno == 0) errno = EIO;
    return nullptr;
  }
  // "T": kept in memory where it can be; "D": deleted when closed.
  return ::_wfopen(name, L"w+bTD");
}

std::size_t open_file_limit() {
  // A library's files are streams of the C runtime, 512 of them unless raised.
  static const std::size_t limit = [] {
    const int raised = ::_setmaxstdio(8192);
    return static_cast<std::size_t>(raised > 0 ? raised : ::_getmaxstdio());
  }();
  return limit;
}

// The C runtime's stderr is no variable here: a library's messages stay.
void discard_c_stderr() {}

}  // namespace vemaru
