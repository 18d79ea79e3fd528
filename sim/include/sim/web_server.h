#pragma once
// A static web server on loopback for the sample agent desktop and test pages: GET and HEAD of
// the files under its root folder, never anything outside it (the kernel resolves every path
// beneath the root: no "..", no link leading out). Requests, files and connections are bounded.
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace sim {

struct WebOptions {
  std::string address = "127.0.0.1";
  uint16_t port = 0;  // 0: a free port, see WebServer::Port
  std::string root;   // the folder served
  size_t maxConnections = 64;
  size_t maxFileBytes = size_t{16} << 20;
  // Called with one line per request ("GET /index.html 200 1234"), from the server's thread.
  std::function<void(const std::string& line)> log{};
};

class WebServer {
 public:
  explicit WebServer(WebOptions options);
  ~WebServer();  // stops
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Binds and starts serving on a thread of its own; false with a reason on failure.
  bool Start(std::string* error = nullptr);
  // Closes every connection and ends the thread.
  void Stop();
  uint16_t Port() const;
  // "http://address:port"
  std::string Origin() const;
  size_t RequestCount() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// `agentdesk sim web [--address A] [--port P] [--root DIR]`; returns the exit code.
int RunWebSimulator(const std::vector<std::string>& args, std::ostream& log);

}  // namespace sim
