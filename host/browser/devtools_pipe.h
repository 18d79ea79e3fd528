#pragma once
// The DevTools protocol's pipe transport: each message is one JSON text ended by a NUL byte. The
// browser reads its descriptor 3 and writes its descriptor 4; both are one end of a socket pair,
// so that writing after the browser has gone fails instead of raising SIGPIPE, and a shutdown
// wakes the reader. What the browser sends is outside input: every message is bounded in length
// and nesting before it is handed on, and one that is not ends the connection with the reason.
#include <atomic>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "boundary/apartments/mutex.h"

namespace agentdesk::browser {

constexpr size_t kMaxDevToolsMessageBytes = size_t{64} << 20;  // a large screenshot fits
constexpr int kMaxDevToolsMessageDepth = 64;

// One message's text as JSON; nullopt with `error` set when it is not JSON, nests deeper than
// kMaxDevToolsMessageDepth or is not an object.
std::optional<nlohmann::json> ParseDevToolsMessage(std::string_view text, std::string& error);

class DevToolsPipe {
 public:
  using MessageHandler = std::function<void(nlohmann::json&& message)>;
  // Called once, on the reader thread, when reading ends: "" after Close, otherwise the reason.
  using EndHandler = std::function<void(const std::string& reason)>;

  // Takes over `socket`, our end of the pair, and starts the reader thread.
  DevToolsPipe(int socket, MessageHandler onMessage, EndHandler onEnd);
  ~DevToolsPipe();
  DevToolsPipe(const DevToolsPipe&) = delete;
  DevToolsPipe& operator=(const DevToolsPipe&) = delete;

  // Writes one message whole (thread-safe); false once the connection is down.
  bool Send(const nlohmann::json& message) EXCLUDES(writeMutex_);
  // Shuts the connection down and waits for the reader; the handlers are not called afterwards.
  void Close() EXCLUDES(writeMutex_);

 private:
  void Read();

  // Ours from construction until Close has shut it down, waited for the reader and closed it.
  const int socket_;
  MessageHandler onMessage_;
  EndHandler onEnd_;
  boundary::Mutex writeMutex_;  // one message is written whole
  bool open_ GUARDED_BY(writeMutex_);
  std::atomic<bool> closing_{false};
  std::thread reader_;
};

}  // namespace agentdesk::browser
