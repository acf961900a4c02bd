// Runs part of a test as a user without privileges: what root may do whatever
// the modes say (write a read-only file, follow any link) is only seen so.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace vemaru::testing {

// The user that as_other_user() becomes when run as root.
inline constexpr uid_t kOtherUser = 65534;  // nobody
inline constexpr gid_t kOtherGroup = 65534;

// Runs check as a user without privileges and returns its exit status: in a
// child that takes kOtherUser's identity when the test runs as root, else in
// a child as the test's own user. check returns the status to exit with.
inline int as_other_user(const std::function<int()>& check) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(kOtherGroup) != 0 || ::setuid(kOtherUser) != 0)) ::_exit(100);
    ::_exit(check());
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace vemaru::testing
