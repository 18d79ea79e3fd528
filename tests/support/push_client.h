#pragma once
// Pushes texts to a listener the way the CTI server does: from a given source address, one text
// per write.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// A connection from `source` (bound before connecting) to `port` on `target`; -1 on failure.
inline int ConnectFrom(const std::string& source, const std::string& target, uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, source.c_str(), &local.sin_addr);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(port);
  inet_pton(AF_INET, target.c_str(), &remote.sin_addr);
  timeval bound{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Writes each text in a write of its own, pausing between them so that each is one read.
inline bool PushTexts(const std::string& source, uint16_t port,
                      const std::vector<std::string>& texts,
                      std::chrono::milliseconds pause = std::chrono::milliseconds(30)) {
  int fd = ConnectFrom(source, "127.0.0.1", port);
  if (fd < 0) return false;
  bool all = true;
  for (const std::string& text : texts) {
    all = all &&
          send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    std::this_thread::sleep_for(pause);
  }
  close(fd);
  return all;
}

}  // namespace testsupport
