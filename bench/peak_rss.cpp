// vemaru-peak-rss: runs a command and reports its peak resident memory, for
// machines without GNU time. Prints the line that `/usr/bin/time -v` prints,
//   Maximum resident set size (kbytes): N
// to standard error, and exits as the command did.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: vemaru-peak-rss COMMAND [ARGUMENT...]\n", stderr);
    return 2;
  }
  const pid_t child = fork();
  if (child < 0) {
    std::fprintf(stderr, "vemaru-peak-rss: cannot fork: %s\n", std::strerror(errno));
    return 1;
  }
  if (child == 0) {
    execvp(argv[1], argv + 1);
    std::fprintf(stderr, "vemaru-peak-rss: cannot run '%s': %s\n", argv[1], std::strerror(errno));
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      std::fprintf(stderr, "vemaru-peak-rss: cannot wait for '%s': %s\n", argv[1],
                   std::strerror(errno));
      return 1;
    }
  }
  // The one child has ended and been waited for: its figures are the children's.
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  std::fprintf(stderr, "\tMaximum resident set size (kbytes): %ld\n", usage.ru_maxrss);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
