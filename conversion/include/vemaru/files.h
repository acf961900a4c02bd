// Files for the conversion: a source read from a file descriptor, an output
// written atomically beside its target, and the tests of identity that keep
// an output from overwriting its source.
//
// Every system call goes through FileCalls, so tests can make any of them fail.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "vemaru/conversion.h"

namespace vemaru {

// The system calls that files are handled with.
struct FileCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*read)(int fd, void* buffer, std::size_t size);
  ssize_t (*pread)(int fd, void* buffer, std::size_t size, off_t offset);
  ssize_t (*write)(int fd, const void* buffer, std::size_t size);
  int (*fsync)(int fd);
  int (*close)(int fd);
  int (*rename)(const char* from, const char* to);
  int (*unlink)(const char* path);
  // Gives the unnamed file open at fd (O_TMPFILE) the name path; fails with
  // EEXIST when path exists.
  int (*link)(int fd, const char* path);
};

// The calls in use; tests swap entries and restore them.
FileCalls& file_calls();

// A failed file operation: what failed, on which path, and the system's reason,
// as in "cannot open 'a.txt': No such file or directory".
class FileError : public std::runtime_error {
 public:
  FileError(std::string action, std::string path, int error);
  const std::string& action() const { return action_; }  // "cannot open" ...
  const std::string& path() const { return path_; }
  int error() const { return error_; }  // the errno value
  std::string reason() const;           // the system's text for it

 private:
  std::string action_;
  std::string path_;
  int error_;
};

// Reads a regular file, at offsets from several threads if need be.
class FileSource final : public PositionalSource {
 public:
  // Takes an open descriptor of a regular file at its start; owned: closes it.
  FileSource(int fd, std::string label, std::uint64_t size, bool owned);
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  ~FileSource() override;

  std::size_t read(char* buffer, std::size_t size) override;
  bool rewind() override;
  std::size_t read_at(char* buffer, std::size_t size, std::uint64_t offset) override;
  std::uint64_t size() const override { return size_; }

 private:
  int fd_;
  bool owned_;
  std::uint64_t size_;
  std::string label_;
};

// Reads a pipe, a terminal or a device: what it read is kept in an unlinked
// temporary file until release_history(), so that rewind() can replay it.
class StreamSource final : public ReplayableSource {
 public:
  // Takes an open descriptor; owned: closes it.
  StreamSource(int fd, std::string label, bool owned);
  StreamSource(const StreamSource&) = delete;
  StreamSource& operator=(const StreamSource&) = delete;
  ~StreamSource() override;

  std::size_t read(char* buffer, std::size_t size) override;
  bool rewind() override;
  void release_history() override;

 private:
  int fd_;
  bool owned_;
  std::string label_;
  int spool_ = -1;  // -1: none yet; -2: none needed any more
  bool replaying_ = false;
};

// Opens path for reading: a FileSource for a regular file, else a
// StreamSource. Throws FileError; a directory is refused.
std::unique_ptr<ReplayableSource> open_source(const std::string& path);

// Reads an open descriptor it does not own (standard input); label names it in
// errors. A regular file at its start is read as a FileSource.
std::unique_ptr<ReplayableSource> descriptor_source(int fd, std::string label);

// Writes to a temporary file beside the target; commit() makes it the target in
// one rename. Destroyed without commit() it leaves the target as it was. A
// target that is a symbolic link has the file it names replaced; one that is
// a device or a pipe is written directly.
class AtomicFile final : public Sink {
 public:
  // Creates the temporary file; throws FileError.
  explicit AtomicFile(std::string target, bool sync = false);
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile() override;

  void write(std::string_view bytes) override;
  // Flushes (and with sync, waits for the disk), then renames over the target.
  void commit();
  const std::string& target() const { return target_; }

 private:
  // Picks a fresh name beside the target for create() to make; keeps it in
  // temporary_. False, with errno set, when none could be made.
  template <typename Create>
  bool create_temporary(Create create);

  std::string target_;
  std::string final_;      // the file the rename replaces
  std::string temporary_;  // empty when writing in place or unnamed
  int fd_ = -1;
  bool unnamed_ = false;   // an O_TMPFILE file, named only once complete
  bool sync_;
};

// Writes to a descriptor it does not own (standard output).
class DescriptorSink final : public Sink {
 public:
  DescriptorSink(int fd, std::string label) : fd_(fd), label_(std::move(label)) {}
  void write(std::string_view bytes) override;

 private:
  int fd_;
  std::string label_;
};

// Tells whether two paths name the same file: the same device and inode, so
// also through links, hard links, "." and "..". False when either is missing.
bool same_file(const std::string& a, const std::string& b);

// Tells whether a path names an existing file of any kind.
bool file_exists(const std::string& path);

}  // namespace vemaru
