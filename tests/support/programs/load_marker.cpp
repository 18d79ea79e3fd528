// A shared library whose constructor leaves the file AGENTDESK_TEST_LOAD_MARKER names: tests place
// it where no module may be loaded from, and the file shows whether any of its code ran.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace {

__attribute__((constructor)) void LeaveMarker() {
  const char* path = std::getenv("AGENTDESK_TEST_LOAD_MARKER");
  if (!path || !*path) return;
  int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

}  // namespace
