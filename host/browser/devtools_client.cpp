/*
 * Matches replies from the browser to the commands that asked for them, and passes its events on.
 * A command's promise waits under its id until the pipe's reader thread fills it in Receive, a
 * timeout forgets it, or a lost connection, a detached session or Close fails it. Events go
 * through a bounded queue to one dispatcher thread. The tables, the queue and the state flags
 * share one mutex, which is released before callbacks run, so a callback may itself send commands.
 */
#include "devtools_client.h"

#include <iostream>

namespace agentdesk::browser {
namespace {

// Events waiting for the handler; a browser that floods more is cut short rather than let grow.
constexpr size_t kMaxQueuedEvents = 10000;

}  // namespace

// Call it once, as get() empties the future. After a timeout the id is forgotten, so a reply that
// comes late finds no entry in Receive and is dropped.
DevToolsReply PendingReply::Wait(std::chrono::milliseconds bound) {
  if (reply_.wait_for(bound) == std::future_status::ready) return reply_.get();
  client_->Forget(id_);
  return {false, nullptr, "no reply within " + std::to_string(bound.count()) + " ms"};
}

DevToolsClient::DevToolsClient(int socket, EventHandler onEvent, EndHandler onEnd,
                               EarlyHandler early)
    : onEvent_(std::move(onEvent)), onEnd_(std::move(onEnd)), early_(std::move(early)) {
  // Started before the pipe, whose reader may deliver events or the end at once.
  dispatcher_ = std::thread([this] { DispatchEvents(); });
  pipe_ = std::make_unique<DevToolsPipe>(
      socket, [this](nlohmann::json&& message) { Receive(std::move(message)); },
      [this](const std::string& reason) { End(reason); });
}

DevToolsClient::~DevToolsClient() {
  Close();
}

void DevToolsClient::Close() {
  {
    boundary::MutexLock lock(mutex_);
    // Set before the tables are emptied: Send checks it under the same lock, so no command can
    // register after FailAll and then wait in vain.
    closing_ = true;
  }
  wake_.NotifyAll();
  if (pipe_) pipe_->Close();
  // Comes before the join: a handler on the dispatcher thread may be waiting for a reply, and
  // failing it lets that thread finish without sitting out its bound.
  FailAll("the DevTools connection is closed");
  // A handler that calls Close runs on this very thread, which cannot join itself.
  if (dispatcher_.joinable() && dispatcher_.get_id() != std::this_thread::get_id())
    dispatcher_.join();
}

// When the connection is already down the returned future is filled and `arrived` is not called,
// so a waiter has to check Ready before it sleeps.
PendingReply DevToolsClient::Send(const std::string& method, nlohmann::json params,
                                  const std::string& sessionId, std::function<void()> arrived) {
  std::promise<DevToolsReply> promise;
  std::future<DevToolsReply> future = promise.get_future();
  int64_t id;
  {
    boundary::MutexLock lock(mutex_);
    id = nextId_++;
    if (ended_ || closing_) {
      promise.set_value(
          {false, nullptr, ended_ ? endReason_ : "the DevTools connection is closed"});
      return PendingReply(this, id, std::move(future));
    }
    // Registered before the write, since the reply can reach the reader thread before the pipe's
    // Send returns.
    waiting_.emplace(id, std::move(promise));
    if (arrived) arrived_.emplace(id, std::move(arrived));
    if (!sessionId.empty()) sessionOf_.emplace(id, sessionId);
  }
  nlohmann::json message{{"id", id}, {"method", method}, {"params", std::move(params)}};
  if (!sessionId.empty()) message["sessionId"] = sessionId;
  if (!pipe_->Send(message)) {
    std::function<void()> wake;
    {
      boundary::MutexLock lock(mutex_);
      // The end of the connection may have failed this promise already; setting it twice would
      // throw.
      if (auto entry = waiting_.find(id); entry != waiting_.end()) {
        entry->second.set_value({false, nullptr, "the browser is gone"});
        waiting_.erase(entry);
      }
      wake = TakeArrivedLocked(id);
      sessionOf_.erase(id);
    }
    if (wake) wake();
  }
  return PendingReply(this, id, std::move(future));
}

DevToolsReply DevToolsClient::Call(const std::string& method, nlohmann::json params,
                                   const std::string& sessionId, std::chrono::milliseconds bound) {
  return Send(method, std::move(params), sessionId).Wait(bound);
}

void DevToolsClient::Receive(nlohmann::json&& message) {
  auto id = message.find("id");
  if (id != message.end()) {
    if (!id->is_number_integer()) return;
    DevToolsReply reply;
    if (auto error = message.find("error"); error != message.end()) {
      reply.error =
          error->is_object() && error->contains("message") && (*error)["message"].is_string()
              ? (*error)["message"].get<std::string>()
              : error->dump();
    } else {
      reply.ok = true;
      auto result = message.find("result");
      reply.result = result != message.end() ? std::move(*result) : nlohmann::json::object();
    }
    std::function<void()> wake;
    {
      boundary::MutexLock lock(mutex_);
      if (auto entry = waiting_.find(id->get<int64_t>()); entry != waiting_.end()) {
        // The promise is filled before the wake below runs, so the woken waiter finds Ready true.
        entry->second.set_value(std::move(reply));
        waiting_.erase(entry);
      }
      sessionOf_.erase(id->get<int64_t>());
      wake = TakeArrivedLocked(id->get<int64_t>());
    }
    if (wake) wake();
    return;
  }
  auto method = message.find("method");
  if (method == message.end() || !method->is_string()) return;
  DevToolsEvent event;
  event.method = method->get<std::string>();
  if (auto params = message.find("params"); params != message.end() && params->is_object())
    event.params = std::move(*params);
  else
    event.params = nlohmann::json::object();
  if (auto session = message.find("sessionId"); session != message.end() && session->is_string())
    event.sessionId = session->get<std::string>();
  // Done here on the reader thread, not at the event's turn in the queue: the handler ahead of it
  // may be waiting for this very session's reply.
  if (event.method == "Target.detachedFromTarget") {
    auto detached = event.params.find("sessionId");
    if (detached != event.params.end() && detached->is_string())
      FailSession(detached->get<std::string>());
  }
  if (early_ && early_(event)) return;
  {
    boundary::MutexLock lock(mutex_);
    if (events_.size() >= kMaxQueuedEvents) {
      // With 10000 events queued the next one is lost; the count makes the message appear for the
      // first loss alone.
      if (dropped_++ == 0)
        std::cerr << "agentdesk: the browser sends events faster than they are handled; "
                     "dropping some\n";
      return;
    }
    events_.push_back(std::move(event));
  }
  wake_.NotifyOne();
}

void DevToolsClient::End(const std::string& reason) {
  {
    boundary::MutexLock lock(mutex_);
    ended_ = true;
    endReason_ = reason;
  }
  FailAll(reason);
  wake_.NotifyAll();
}

void DevToolsClient::Forget(int64_t id) {
  boundary::MutexLock lock(mutex_);
  waiting_.erase(id);
  arrived_.erase(id);
  sessionOf_.erase(id);
}

void DevToolsClient::FailSession(const std::string& sessionId) {
  std::vector<std::function<void()>> wakes;
  {
    boundary::MutexLock lock(mutex_);
    for (auto entry = sessionOf_.begin(); entry != sessionOf_.end();) {
      if (entry->second != sessionId) {
        ++entry;
        continue;
      }
      if (auto waiting = waiting_.find(entry->first); waiting != waiting_.end()) {
        waiting->second.set_value({false, nullptr, "the target's session has detached"});
        waiting_.erase(waiting);
      }
      // This touches arrived_ but not sessionOf_, so the iterator stays valid; the wakes run once
      // the lock is gone.
      if (std::function<void()> wake = TakeArrivedLocked(entry->first)) wakes.push_back(wake);
      entry = sessionOf_.erase(entry);
    }
  }
  for (auto& wake : wakes) wake();
}

// Moves the callback out of the table, so that it runs at most once; the result is empty when the
// command had none.
std::function<void()> DevToolsClient::TakeArrivedLocked(int64_t id) {
  auto entry = arrived_.find(id);
  if (entry == arrived_.end()) return {};
  std::function<void()> wake = std::move(entry->second);
  arrived_.erase(entry);
  return wake;
}

void DevToolsClient::FailAll(const std::string& reason) {
  std::map<int64_t, std::promise<DevToolsReply>> waiting;
  std::map<int64_t, std::function<void()>> arrived;
  {
    boundary::MutexLock lock(mutex_);
    // Swapped out under the lock, so a second FailAll finds nothing to fail and the callbacks
    // below run unlocked.
    waiting.swap(waiting_);
    arrived.swap(arrived_);
    sessionOf_.clear();
  }
  for (auto& [id, promise] : waiting) promise.set_value({false, nullptr, reason});
  for (auto& [id, wake] : arrived) wake();
}

void DevToolsClient::DispatchEvents() {
  boundary::MutexLock lock(mutex_);
  for (;;) {
    wake_.Wait(mutex_,
               [this]() REQUIRES(mutex_) { return closing_ || ended_ || !events_.empty(); });
    // Close drops the events still queued and skips onEnd_, whereas a connection that ended by
    // itself is drained first.
    if (closing_) return;
    if (events_.empty()) {  // ended, and every event before the end has been handed on
      std::string reason = endReason_;
      lock.Unlock();
      onEnd_(reason);
      return;
    }
    DevToolsEvent event = std::move(events_.front());
    events_.pop_front();
    lock.Unlock();
    onEvent_(event);
    lock.Lock();
  }
}

}  // namespace agentdesk::browser
