#pragma once
// A DevTools protocol client over the browser's pipe: commands carry ids and their replies are
// awaited with a bound; events are handed, in the order they came, to one handler on a thread of
// their own, so that a handler may itself send commands and wait for their replies.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "boundary/apartments/mutex.h"
#include "devtools_pipe.h"

namespace agentdesk::browser {

// The string member `key` of a DevTools message part; "" when it is missing or not a string.
inline std::string Text(const nlohmann::json& object, const char* key) {
  auto value = object.find(key);
  return value != object.end() && value->is_string() ? value->get<std::string>() : "";
}

constexpr std::chrono::milliseconds kDefaultCommandBound{10000};

struct DevToolsReply {
  bool ok = false;
  nlohmann::json result;  // the command's result when ok
  std::string error;      // otherwise the browser's message, or why no reply came
};

struct DevToolsEvent {
  std::string method;
  nlohmann::json params;
  std::string sessionId;  // "" for the browser's own session
};

class DevToolsClient;

// The reply of a command already sent.
class PendingReply {
 public:
  DevToolsReply Wait(std::chrono::milliseconds bound = kDefaultCommandBound);
  // The reply (or the end of the connection) has come: Wait returns at once.
  bool Ready() const {
    return reply_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }

 private:
  friend class DevToolsClient;
  PendingReply(DevToolsClient* client, int64_t id, std::future<DevToolsReply> reply)
      : client_(client), id_(id), reply_(std::move(reply)) {}
  DevToolsClient* client_;
  int64_t id_;
  std::future<DevToolsReply> reply_;
};

class DevToolsClient {
 public:
  using EventHandler = std::function<void(const DevToolsEvent& event)>;
  // Called once, on the event thread after every event before it, when the connection ends
  // without Close: the reason.
  using EndHandler = std::function<void(const std::string& reason)>;

  // Takes an event on the pipe's reader thread, ahead of the queue, when it answers true: for
  // events that must not wait behind a handler that waits for the browser. It never blocks.
  using EarlyHandler = std::function<bool(const DevToolsEvent& event)>;

  DevToolsClient(int socket, EventHandler onEvent, EndHandler onEnd, EarlyHandler early = {});
  ~DevToolsClient();
  DevToolsClient(const DevToolsClient&) = delete;
  DevToolsClient& operator=(const DevToolsClient&) = delete;

  // `arrived`, when given, is called once the reply is there (on the pipe's reader thread): a
  // waiter that serves other work meanwhile is woken by it.
  PendingReply Send(const std::string& method, nlohmann::json params = nlohmann::json::object(),
                    const std::string& sessionId = {}, std::function<void()> arrived = {})
      EXCLUDES(mutex_);
  DevToolsReply Call(const std::string& method, nlohmann::json params = nlohmann::json::object(),
                     const std::string& sessionId = {},
                     std::chrono::milliseconds bound = kDefaultCommandBound) EXCLUDES(mutex_);
  // Ends the connection; commands still waiting fail at once, no handler runs afterwards.
  void Close() EXCLUDES(mutex_);

 private:
  friend class PendingReply;
  void Receive(nlohmann::json&& message) EXCLUDES(mutex_);
  void End(const std::string& reason) EXCLUDES(mutex_);
  void Forget(int64_t id) EXCLUDES(mutex_);
  std::function<void()> TakeArrivedLocked(int64_t id) REQUIRES(mutex_);
  void FailAll(const std::string& reason) EXCLUDES(mutex_);
  // A session that detached answers nothing more: what waits for it fails at once.
  void FailSession(const std::string& sessionId) EXCLUDES(mutex_);
  void DispatchEvents() EXCLUDES(mutex_);

  EventHandler onEvent_;
  EndHandler onEnd_;
  EarlyHandler early_;
  boundary::Mutex mutex_;
  boundary::ConditionVariable wake_;
  std::map<int64_t, std::promise<DevToolsReply>> waiting_ GUARDED_BY(mutex_);
  // Of the waiting that asked.
  std::map<int64_t, std::function<void()>> arrived_ GUARDED_BY(mutex_);
  // Of the waiting sent to a target's session.
  std::map<int64_t, std::string> sessionOf_ GUARDED_BY(mutex_);
  int64_t nextId_ GUARDED_BY(mutex_) = 1;
  std::string endReason_ GUARDED_BY(mutex_);  // set once the connection is down
  bool ended_ GUARDED_BY(mutex_) = false;
  bool closing_ GUARDED_BY(mutex_) = false;
  std::deque<DevToolsEvent> events_ GUARDED_BY(mutex_);
  size_t dropped_ GUARDED_BY(mutex_) = 0;
  std::thread dispatcher_;
  std::unique_ptr<DevToolsPipe> pipe_;  // last: its reader calls into the members above
};

}  // namespace agentdesk::browser
