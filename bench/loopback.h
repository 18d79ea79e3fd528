#pragma once
// Plain loopback sockets, and the raw limits measured with them: the round trip of one byte each
// way and the throughput of a sender into a reader that discards.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "report.h"

namespace bench {

// The addresses of the benchmarks: 127.0.0.100 to 127.0.0.119.
inline std::string Address(int host) {
  return "127.0.0." + std::to_string(100 + host);
}

inline sockaddr_in Endpoint(const std::string& address, uint16_t port) {
  sockaddr_in endpoint{};
  endpoint.sin_family = AF_INET;
  endpoint.sin_port = htons(port);
  inet_pton(AF_INET, address.c_str(), &endpoint.sin_addr);
  return endpoint;
}

// A listening socket on `address`; `port` 0 lets the system choose and is written back.
inline int Listen(const std::string& address, uint16_t& port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in endpoint = Endpoint(address, port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&endpoint), sizeof endpoint) != 0 ||
      listen(fd, SOMAXCONN) != 0) {
    close(fd);
    return -1;
  }
  socklen_t length = sizeof endpoint;
  getsockname(fd, reinterpret_cast<sockaddr*>(&endpoint), &length);
  port = ntohs(endpoint.sin_port);
  return fd;
}

// A connection from `source` (when given) to `target`:`port`; -1 on failure.
inline int Connect(const std::string& source, const std::string& target, uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (!source.empty()) {
    sockaddr_in local = Endpoint(source, 0);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      close(fd);
      return -1;
    }
  }
  sockaddr_in remote = Endpoint(target, port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

inline void NoDelay(int fd) {
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

inline bool SendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

// One loopback connection between two threads that echoes one byte at a time.
class EchoPair {
 public:
  explicit EchoPair(const std::string& address) {
    uint16_t port = 0;
    int listener = Listen(address, port);
    client_ = Connect("", address, port);
    server_ = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
    NoDelay(client_);
    NoDelay(server_);
    echo_ = std::thread([this] {
      char byte;
      while (recv(server_, &byte, 1, 0) == 1) send(server_, &byte, 1, MSG_NOSIGNAL);
    });
  }
  ~EchoPair() {
    shutdown(client_, SHUT_RDWR);
    echo_.join();
    close(client_);
    close(server_);
  }
  EchoPair(const EchoPair&) = delete;
  EchoPair& operator=(const EchoPair&) = delete;

  // One byte there and back, in µs; negative when the connection failed.
  double Trip() {
    char byte = 'x';
    Clock::time_point start = Clock::now();
    send(client_, &byte, 1, MSG_NOSIGNAL);
    if (recv(client_, &byte, 1, MSG_WAITALL) != 1) return -1;
    return Micros(Clock::now() - start);
  }

 private:
  int client_ = -1, server_ = -1;
  std::thread echo_;
};

// Bytes per second of `total` bytes written in `writeSize` writes into a reader that discards.
inline double RawThroughput(const std::string& address, size_t total, size_t writeSize) {
  uint16_t port = 0;
  int listener = Listen(address, port);
  int client = Connect("", address, port);
  int server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  close(listener);
  Clock::time_point start = Clock::now();
  Clock::time_point end;
  std::thread reader([&] {
    std::vector<char> buffer(1 << 18);  // as the acknowledge-only server reads
    size_t got = 0;
    while (got < total) {
      ssize_t n = recv(server, buffer.data(), buffer.size(), 0);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    end = Clock::now();
  });
  std::vector<char> block(writeSize, 'A');
  for (size_t sent = 0; sent < total;) {
    size_t now = std::min(writeSize, total - sent);
    if (!SendAll(client, block.data(), now)) break;
    sent += now;
  }
  reader.join();
  close(client);
  close(server);
  return static_cast<double>(total) / Seconds(end - start);
}

}  // namespace bench
