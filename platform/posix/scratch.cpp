#include "vemaru/scratch.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <utility>

#include "temporaries.h"
#include "vemaru/file_calls.h"
#include "vemaru/files.h"

namespace vemaru {
namespace {

// Retries a call that a signal interrupted.
template <typename Call>
auto retry(Call call) {
  for (;;) {
    auto r = call();
    if (r >= 0 || errno != EINTR) return r;
  }
}

// An unnamed file is opened by others through /proc, which a chroot or a
// container may lack.
bool has_proc() {
  static const bool has = ::access("/proc/self/fd", F_OK) == 0;
  return has;
}

#ifdef __GLIBC__
ssize_t discard(void*, const char*, std::size_t size) { return static_cast<ssize_t>(size); }
#endif

}  // namespace

std::string temporary_folder() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && folder[0] != '\0' ? folder : "/tmp";
}

ScratchFile::ScratchFile(std::string folder) : folder_(std::move(folder)) {
  if (has_proc()) {
    fd_ = retry(
        [&] { return file_calls().open(folder_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); });
    if (fd_ >= 0) {
      name_ = "/proc/self/fd/" + std::to_string(fd_);
      return;
    }
    // Not every file system has unnamed files; a named file does as well,
    // and says why when it cannot be made either.
  }
  thread_local std::minstd_rand random(std::random_device{}());
  int error = EEXIST;
  for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "/.vemaru-%08x.tmp", static_cast<unsigned>(random()));
    temporary_ = folder_ + name;
    // Known to the signal handler before it exists, so it never outlives an interrupt.
    temporary_slot_ = detail::hold_temporary(temporary_.c_str());
    fd_ = retry([&] {
      return file_calls().open(temporary_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    });
    if (fd_ >= 0) {
      name_ = temporary_;
      return;
    }
    error = errno;
    detail::release_temporary(std::exchange(temporary_slot_, -1));
  }
  temporary_.clear();
  throw FileError("cannot create a temporary file in", folder_, error);
}

ScratchFile::~ScratchFile() {
  file_calls().close(fd_);
  if (temporary_.empty()) return;
  file_calls().unlink(temporary_.c_str());
  detail::release_temporary(temporary_slot_);
}

void ScratchFile::append(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = retry([&] { return file_calls().write(fd_, bytes.data(), bytes.size()); });
    if (n < 0) throw FileError("cannot write a temporary file in", folder_, errno);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::size_t ScratchFile::read_at(char* buffer, std::size_t size, std::uint64_t offset) {
  const ssize_t n =
      retry([&] { return file_calls().pread(fd_, buffer, size, static_cast<off_t>(offset)); });
  if (n < 0) throw FileError("cannot read a temporary file in", folder_, errno);
  return static_cast<std::size_t>(n);
}

std::FILE* open_unnamed_stream(const std::string& folder) {
  int fd = retry(
      [&] { return file_calls().open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); });
  if (fd < 0) {
    // A file system without unnamed files: a name, removed at once.
    std::string name = folder + "/.vemaru-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return nullptr;
    ::unlink(name.c_str());
  }
  std::FILE* stream = ::fdopen(fd, "w+b");
  if (stream == nullptr) {
    const int error = errno;
    file_calls().close(fd);
    errno = error;
  }
  return stream;
}

std::size_t open_file_limit() {
  static const std::size_t limit = [] {
    constexpr rlim_t kMost = rlim_t{1} << 24;
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0) return std::size_t{1024};
    if (files.rlim_cur < files.rlim_max) {
      rlimit raised = files;
      raised.rlim_cur = files.rlim_max;
      // The kernel refuses more than fs.nr_open, whatever the hard limit says.
      if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) files = raised;
    }
    return static_cast<std::size_t>(
        files.rlim_cur == RLIM_INFINITY ? kMost : std::min(files.rlim_cur, kMost));
  }();
  return limit;
}

void discard_c_stderr() {
#ifdef __GLIBC__
  static std::once_flag once;
  std::call_once(once, [] {
    // glibc's stderr is a variable: the stream it names is replaced, while
    // descriptor 2 stays where it is.
    if (FILE* nowhere = ::fopencookie(nullptr, "w", {nullptr, discard, nullptr, nullptr}))
      stderr = nowhere;
  });
#endif
}

}  // namespace vemaru
