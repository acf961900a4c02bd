#include "vemaru/services.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "vemaru/file_calls.h"
#include "vemaru/files.h"

namespace vemaru {
namespace {

bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Finds a program named without a folder in $PATH.
std::string resolve_program(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
  for (std::size_t start = 0; start <= folders.size();) {
    std::size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    std::string candidate = folders.substr(start, end - start);
    candidate = (candidate.empty() ? "." : candidate) + "/" + program;
    if (is_regular_file(candidate) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return program;
}

}  // namespace

std::string SystemServices::program_folder() {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return current_directory();
  std::string path(buffer, static_cast<std::size_t>(n));
  const auto slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string SystemServices::current_directory() {
  std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
  return cwd ? std::string(cwd.get()) : std::string(".");
}

std::optional<std::string> SystemServices::find_file(const std::string& path) {
  const auto slash = path.rfind(kPathSeparator);
  const std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string pattern = slash == std::string::npos ? path : path.substr(slash + 1);
  if (pattern.empty()) return std::nullopt;
  if (pattern.find_first_of("*?") == std::string::npos) {
    if (is_regular_file(path)) return pattern;
    return std::nullopt;
  }
  struct CloseDir {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::unique_ptr<DIR, CloseDir> dir(::opendir(folder.c_str()));
  if (!dir) return std::nullopt;
  // The first in name order, so the answer does not depend on the file system.
  std::optional<std::string> first;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (::fnmatch(pattern.c_str(), name.c_str(), FNM_PERIOD) != 0) continue;
    if (first && name >= *first) continue;
    if (is_regular_file(folder + "/" + name)) first = name;
  }
  return first;
}

std::optional<std::string> SystemServices::delete_file(const std::string& path) {
  if (file_calls().unlink(path.c_str()) == 0) return std::nullopt;
  return std::string(std::strerror(errno));
}

std::optional<std::string> SystemServices::open_document(const std::string& path) {
  return launch(kDocumentOpener, {path});
}

bool SystemServices::is_program(const std::string& path) {
  return is_regular_file(path) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> SystemServices::launch(const std::string& program,
                                                  const std::vector<std::string>& arguments) {
  const std::string resolved = resolve_program(program);
  std::vector<std::string> strings;
  strings.push_back(resolved);
  strings.insert(strings.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  // The program runs as a grandchild, so that it is never left a zombie of
  // ours; a pipe that closes on exec tells whether exec worked.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::string(std::strerror(errno));
  const pid_t child = ::fork();
  if (child < 0) {
    const int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return std::string(std::strerror(error));
  }
  if (child == 0) {
    ::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild == 0) {
      // The program gets the signals' usual actions, not ours.
      std::signal(SIGPIPE, SIG_DFL);
      ::execv(argv[0], argv.data());
      const int error = errno;
      (void)!::write(report[1], &error, sizeof error);
      ::_exit(127);
    }
    if (grandchild < 0) {
      const int error = errno;
      (void)!::write(report[1], &error, sizeof error);
    }
    ::_exit(0);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof error))
    return "cannot start '" + resolved + "': " + std::strerror(error);
  return std::nullopt;
}

}  // namespace vemaru
