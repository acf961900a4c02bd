#include "vemaru/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>

namespace vemaru {
namespace {

int system_open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

int system_link(int fd, const char* path) {
  char self[32];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  return ::linkat(AT_FDCWD, self, AT_FDCWD, path, AT_SYMLINK_FOLLOW);
}

// Unnamed files are named through /proc, which a chroot or a container may lack.
bool can_name_unnamed_files() {
  static const bool can = ::access("/proc/self/fd", F_OK) == 0;
  return can;
}

std::string quoted(const std::string& path) { return "'" + path + "'"; }

// Retries a call that a signal interrupted.
template <typename Call>
auto retry(Call call) {
  for (;;) {
    auto r = call();
    if (r >= 0 || errno != EINTR) return r;
  }
}

void write_all(int fd, std::string_view bytes, const std::string& label) {
  while (!bytes.empty()) {
    const ssize_t n = retry([&] { return file_calls().write(fd, bytes.data(), bytes.size()); });
    if (n < 0) throw FileError("cannot write", label, errno);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string folder_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

FileCalls& file_calls() {
  static FileCalls calls{system_open, ::read, ::pread, ::write, ::fsync, ::close, ::rename, ::unlink, system_link};
  return calls;
}

FileError::FileError(std::string action, std::string path, int error)
    : std::runtime_error(action + " " + quoted(path) + ": " + std::strerror(error)),
      action_(std::move(action)),
      path_(std::move(path)),
      error_(error) {}

std::string FileError::reason() const { return std::strerror(error_); }

FileSource::FileSource(int fd, std::string label, std::uint64_t size, bool owned)
    : fd_(fd), owned_(owned), size_(size), label_(std::move(label)) {}

FileSource::~FileSource() {
  if (owned_) file_calls().close(fd_);
}

std::size_t FileSource::read(char* buffer, std::size_t size) {
  const ssize_t n = retry([&] { return file_calls().read(fd_, buffer, size); });
  if (n < 0) throw FileError("cannot read", label_, errno);
  return static_cast<std::size_t>(n);
}

std::size_t FileSource::read_at(char* buffer, std::size_t size, std::uint64_t offset) {
  const ssize_t n =
      retry([&] { return file_calls().pread(fd_, buffer, size, static_cast<off_t>(offset)); });
  if (n < 0) throw FileError("cannot read", label_, errno);
  return static_cast<std::size_t>(n);
}

bool FileSource::rewind() { return ::lseek(fd_, 0, SEEK_SET) == 0; }

StreamSource::StreamSource(int fd, std::string label, bool owned)
    : fd_(fd), owned_(owned), label_(std::move(label)) {}

StreamSource::~StreamSource() {
  if (owned_) file_calls().close(fd_);
  if (spool_ >= 0) ::close(spool_);
}

std::size_t StreamSource::read(char* buffer, std::size_t size) {
  if (replaying_) {
    const ssize_t n = retry([&] { return ::read(spool_, buffer, size); });
    if (n > 0) return static_cast<std::size_t>(n);
    ::close(spool_);
    spool_ = -2;  // what follows is read once
    replaying_ = false;
    if (n < 0) throw FileError("cannot read", label_, errno);
  }
  const ssize_t n = retry([&] { return file_calls().read(fd_, buffer, size); });
  if (n < 0) throw FileError("cannot read", label_, errno);
  if (spool_ != -2 && n > 0) {
    if (spool_ == -1) {
      spool_ = ::open(P_tmpdir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
      if (spool_ < 0) throw FileError("cannot create a temporary file in", P_tmpdir, errno);
    }
    write_all(spool_, std::string_view(buffer, static_cast<std::size_t>(n)), "a temporary file");
  }
  return static_cast<std::size_t>(n);
}

bool StreamSource::rewind() {
  if (spool_ == -2) return false;
  if (spool_ >= 0) {
    if (::lseek(spool_, 0, SEEK_SET) != 0) return false;
    replaying_ = true;
  } else {
    spool_ = -2;  // nothing was read yet
  }
  return true;
}

void StreamSource::release_history() {
  // While replaying, the spool is still being read; it closes once read out.
  if (replaying_) return;
  if (spool_ >= 0) ::close(spool_);
  spool_ = -2;
}

std::unique_ptr<ReplayableSource> open_source(const std::string& path) {
  const int fd = retry([&] { return file_calls().open(path.c_str(), O_RDONLY | O_CLOEXEC, 0); });
  if (fd < 0) throw FileError("cannot open", path, errno);
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      file_calls().close(fd);
      throw FileError("cannot read", path, EISDIR);
    }
    if (S_ISREG(st.st_mode))
      return std::make_unique<FileSource>(fd, path, static_cast<std::uint64_t>(st.st_size), true);
  }
  return std::make_unique<StreamSource>(fd, path, true);
}

std::unique_ptr<ReplayableSource> descriptor_source(int fd, std::string label) {
  struct stat st {};
  // A regular file read from its start; standard input redirected from a
  // file that something already read part of is read on from where it is.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::lseek(fd, 0, SEEK_CUR) == 0)
    return std::make_unique<FileSource>(fd, std::move(label), static_cast<std::uint64_t>(st.st_size), false);
  return std::make_unique<StreamSource>(fd, std::move(label), false);
}

AtomicFile::AtomicFile(std::string target, bool sync) : target_(std::move(target)), sync_(sync) {
  if (target_.empty() || target_.back() == '/') throw FileError("cannot create", target_, ENOENT);
  struct stat st {};
  const bool exists = ::stat(target_.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) throw FileError("cannot create", target_, EISDIR);
  if (exists && !S_ISREG(st.st_mode)) {
    // A device or a pipe (/dev/null, /dev/stdout, a FIFO) is written as it is:
    // renaming a file over it would replace the device itself.
    fd_ = retry([&] { return file_calls().open(target_.c_str(), O_WRONLY | O_CLOEXEC, 0); });
    if (fd_ < 0) throw FileError("cannot open", target_, errno);
    sync_ = false;
    return;
  }
  // Through a symbolic link the file it names is replaced, and the link stays.
  std::string path = target_;
  struct stat link {};
  if (exists && ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      path = real;
      std::free(real);
    }
  }
  final_ = path;
  if (!exists && can_name_unnamed_files()) {
    // A new file is written unnamed and linked under its name once complete:
    // one directory change instead of a create and a rename, which matters
    // when many files go into one folder at once.
    fd_ = retry([&] { return file_calls().open(folder_of(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666); });
    if (fd_ >= 0) {
      unnamed_ = true;
      return;
    }
    // Not every file system has unnamed files; a named temporary does as well.
  }
  if (!create_temporary([&](const char* temporary) {
        fd_ = retry([&] { return file_calls().open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666); });
        return fd_ >= 0;
      }))
    throw FileError("cannot create", target_, errno);
  // A replaced file keeps its permissions.
  if (exists) ::fchmod(fd_, st.st_mode & 07777);
}

template <typename Create>
bool AtomicFile::create_temporary(Create create) {
  const std::string folder = folder_of(final_);
  const std::string name = name_of(final_);
  // A name nobody else is likely to pick; EEXIST settles the rare clash.
  thread_local std::minstd_rand random(std::random_device{}());
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
    temporary_ = folder + "/." + name + "." + suffix + ".tmp";
    if (create(temporary_.c_str())) return true;
    if (errno != EEXIST) break;
  }
  const int error = errno;
  temporary_.clear();
  errno = error;
  return false;
}

AtomicFile::~AtomicFile() {
  if (fd_ >= 0) file_calls().close(fd_);
  if (!temporary_.empty()) file_calls().unlink(temporary_.c_str());
}

void AtomicFile::write(std::string_view bytes) { write_all(fd_, bytes, target_); }

void AtomicFile::commit() {
  if (sync_ && retry([&] { return file_calls().fsync(fd_); }) != 0)
    throw FileError("cannot write", target_, errno);
  if (unnamed_) {
    if (file_calls().link(fd_, final_.c_str()) == 0) {
      unnamed_ = false;
      const int fd = std::exchange(fd_, -1);
      if (file_calls().close(fd) != 0) throw FileError("cannot write", target_, errno);
      return;
    }
    if (errno != EEXIST) throw FileError("cannot create", target_, errno);
    // The target appeared meanwhile: it is replaced as any existing one is,
    // from a temporary name.
    if (!create_temporary([&](const char* temporary) { return file_calls().link(fd_, temporary) == 0; }))
      throw FileError("cannot create", target_, errno);
    unnamed_ = false;
  }
  const int fd = std::exchange(fd_, -1);
  if (file_calls().close(fd) != 0) throw FileError("cannot write", target_, errno);
  if (temporary_.empty()) return;  // written in place
  if (file_calls().rename(temporary_.c_str(), final_.c_str()) != 0)
    throw FileError("cannot replace", target_, errno);
  temporary_.clear();
}

void DescriptorSink::write(std::string_view bytes) { write_all(fd_, bytes, label_); }

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool file_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace vemaru
