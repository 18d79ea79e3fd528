#pragma once
// Whether this process may act as another user: become one, or give a file away. Root may, but
// not the root of a user namespace that maps only its caller (the tests' private network).
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

inline bool CanActAsOtherUsers() {
  if (geteuid() != 0) return false;
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) _exit(setuid(65534) == 0 ? 0 : 1);
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace testsupport
