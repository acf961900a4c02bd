// Scratch space for work done in temporary files, also by a library that
// opens its files by name or as C streams (libxlsxwriter builds a workbook
// so): files that leave nothing behind, however the process ends; how many
// files a process may hold open; and quiet for what a library prints on the C
// runtime's standard error stream, where the program's own messages never go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace vemaru {

// Returns the folder for temporary files: $TMPDIR, else /tmp; on Windows the
// user's temporary folder.
std::string temporary_folder();

// A temporary file to write and read back, that another library may also open
// by name(). On Linux it is unnamed (O_TMPFILE) and name() is
// /proc/self/fd/N, so nothing of it remains after the process ends, even
// killed. Where the folder's file system has no unnamed files, or there is no
// /proc, and on Windows, it has a hidden name of its own, removed by the
// destructor and by remove_temporary_files() on an interrupt.
class ScratchFile {
 public:
  // Creates an empty file in folder; throws FileError ("cannot create a
  // temporary file in 'folder': ...").
  explicit ScratchFile(std::string folder);
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  ~ScratchFile();

  // Returns a name under which the file can be opened to be written or read
  // while this object lives.
  const std::string& name() const { return name_; }
  // Returns the folder it was made in.
  const std::string& folder() const { return folder_; }
  // Writes bytes after those written before; throws FileError.
  void append(std::string_view bytes);
  // Reads up to size bytes at offset, whoever wrote them; returns 0 only at
  // the end. Throws FileError.
  std::size_t read_at(char* buffer, std::size_t size, std::uint64_t offset);

 private:
  std::string folder_;
  std::string name_;
  std::string temporary_;    // the name to remove, when the file has one
  int temporary_slot_ = -1;  // where remove_temporary_files() finds it
#ifdef _WIN32
  void* handle_ = nullptr;  // the file's HANDLE
  std::wstring wide_temporary_;
  std::uint64_t end_ = 0;  // where append() writes: reads at an offset move the handle's position
#else
  int fd_ = -1;
#endif
};

// Opens a temporary file in folder as a C stream to write and read ("w+b"),
// or returns nullptr with errno set. On Linux the file is unnamed from the
// start; elsewhere it is named for a moment (until removed at once on
// POSIX, until closed on Windows).
std::FILE* open_unnamed_stream(const std::string& folder);

// Raises the number of files the process may hold open to the most it is
// allowed, once, and returns that number (on Windows, the streams of the C
// runtime).
std::size_t open_file_limit();

// Sends what is written to the C runtime's stderr stream (the messages of a
// library) nowhere from now on, for the whole process; the program's own
// messages, written to descriptor 2, still arrive. Does nothing where stderr
// cannot be replaced (Windows).
void discard_c_stderr();

}  // namespace vemaru
