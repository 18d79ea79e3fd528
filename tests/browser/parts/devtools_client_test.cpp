// The DevTools client against a peer that plays the browser on the other end of its pipe: replies
// by id, events in order on their own thread, bounded waits, and messages that end the connection.
#include "devtools_client.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace {

using agentdesk::browser::DevToolsClient;
using agentdesk::browser::DevToolsEvent;
using agentdesk::browser::DevToolsReply;
using nlohmann::json;
using namespace std::chrono_literals;

// The browser's end of the pipe.
class FakeBrowser {
 public:
  // Takes over the descriptor, which Close() or the destructor closes.
  explicit FakeBrowser(int fd) : fd_(fd) {}
  ~FakeBrowser() { Close(); }
  // Wakes a writer blocked on a full pipe.
  void Shutdown() { shutdown(fd_, SHUT_RDWR); }
  // Setting the descriptor to -1 makes a second call harmless. A test may close early, and the
  // destructor comes here again.
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  void SendRaw(const std::string& bytes) {
    for (size_t sent = 0; sent < bytes.size();) {
      // send may take only a part, so the loop goes on from where it stopped. MSG_NOSIGNAL turns a
      // vanished peer into an error return; without it SIGPIPE would kill the test program.
      ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
  }
  // A zero byte ends each message on the pipe, in both directions.
  void Send(const json& message) { SendRaw(message.dump() + '\0'); }
  // The next command the client sent, within a bound.
  json Next() {
    // One read may bring half a command or several. Whatever follows the first zero byte stays in
    // pending_ for the next call. A timeout, a closed peer or a failed read gives a null value.
    for (;;) {
      if (size_t end = pending_.find('\0'); end != std::string::npos) {
        json command = json::parse(pending_.substr(0, end));
        pending_.erase(0, end + 1);
        return command;
      }
      pollfd ready{fd_, POLLIN, 0};
      if (poll(&ready, 1, 5000) <= 0) return nullptr;
      char buffer[4096];
      ssize_t got = read(fd_, buffer, sizeof buffer);
      if (got <= 0) return nullptr;
      pending_.append(buffer, static_cast<size_t>(got));
    }
  }

 private:
  int fd_;
  std::string pending_;
};

// Joins a client and a fake browser over a socket pair and records what the client reports. The
// callbacks run on the client's side while the test body waits, so events and the end are written
// under mutex_ and announced through changed_.
class DevToolsClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    browser_ = std::make_unique<FakeBrowser>(pair[1]);
    client_ = std::make_unique<DevToolsClient>(
        pair[0],
        [this](const DevToolsEvent& event) {
          // Called before the lock is taken, so a handler may block for seconds without holding up
          // the test body. The event is recorded afterwards, so an entry in events_ also means
          // that its handler has returned.
          if (onEvent_) onEvent_(event);
          std::lock_guard lock(mutex_);
          events_.push_back(event.method + "@" + event.sessionId);
          changed_.notify_all();
        },
        [this](const std::string& reason) {
          std::lock_guard lock(mutex_);
          endReason_ = reason;
          ended_ = true;
          changed_.notify_all();
        });
  }
  void TearDown() override {
    // The client goes first and by hand. Its callbacks use mutex_ and events_, which are declared
    // after it and would otherwise be destroyed before it.
    client_.reset();
    browser_.reset();
  }
  bool WaitForEnd(std::chrono::seconds bound = 5s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [this] { return ended_; });
  }

  std::unique_ptr<FakeBrowser> browser_;
  // Read without the lock, so a test has to set it before it sends the first event.
  std::function<void(const DevToolsEvent&)> onEvent_;
  std::unique_ptr<DevToolsClient> client_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
  std::string endReason_;
  bool ended_ = false;
};

TEST_F(DevToolsClientTest, RepliesFindTheirCommandsInWhateverOrderTheyCome) {
  auto first = client_->Send("Browser.getVersion");
  auto second = client_->Send("Runtime.evaluate", {{"expression", "1"}}, "S1");
  json one = browser_->Next(), two = browser_->Next();
  EXPECT_EQ(one["method"], "Browser.getVersion");
  EXPECT_FALSE(one.contains("sessionId"));
  EXPECT_EQ(two["method"], "Runtime.evaluate");
  EXPECT_EQ(two["sessionId"], "S1");
  EXPECT_EQ(two["params"]["expression"], "1");
  // Answered in reverse order, each with the id taken from its own command, so only the id can
  // bring the reply to the right waiter.
  browser_->Send({{"id", two["id"]}, {"sessionId", "S1"}, {"result", {{"value", 2}}}});
  browser_->Send({{"id", one["id"]}, {"error", {{"code", -32000}, {"message", "Not allowed"}}}});
  DevToolsReply secondReply = second.Wait(5s);
  DevToolsReply firstReply = first.Wait(5s);
  EXPECT_TRUE(secondReply.ok);
  EXPECT_EQ(secondReply.result, (json{{"value", 2}}));
  EXPECT_FALSE(firstReply.ok);
  EXPECT_EQ(firstReply.error, "Not allowed");
}

TEST_F(DevToolsClientTest, AWaitIsBoundedAndALateReplyIsDropped) {
  auto pending = client_->Send("Page.crash");
  json sent = browser_->Next();
  DevToolsReply reply = pending.Wait(50ms);
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.error, "no reply within 50 ms");
  // This reply belongs to a command already given up. The next command must still get its own
  // result and not this one.
  browser_->Send({{"id", sent["id"]}, {"result", json::object()}});
  auto next = client_->Send("Browser.getVersion");
  browser_->Send({{"id", browser_->Next()["id"]}, {"result", {{"product", "x"}}}});
  EXPECT_EQ(next.Wait(5s).result, (json{{"product", "x"}}));
}

TEST_F(DevToolsClientTest, EventsArriveInOrderAndTheirHandlerMayWaitForReplies) {
  // The handler waits for a reply while it occupies the event thread. That works only if replies
  // are read elsewhere; otherwise the call would run into its 5 seconds.
  onEvent_ = [this](const DevToolsEvent& event) {
    if (event.method != "Target.attachedToTarget") return;
    DevToolsReply reply = client_->Call("Runtime.runIfWaitingForDebugger", json::object(),
                                        event.params["sessionId"].get<std::string>(), 5s);
    EXPECT_TRUE(reply.ok) << reply.error;
  };
  browser_->Send({{"method", "Target.attachedToTarget"}, {"params", {{"sessionId", "S7"}}}});
  browser_->Send(
      {{"method", "Page.loadEventFired"}, {"sessionId", "S7"}, {"params", json::object()}});
  // The test body plays the browser: it takes the command sent from within the handler and answers
  // it, which lets the handler return and the second event follow.
  json resume = browser_->Next();
  EXPECT_EQ(resume["sessionId"], "S7");
  browser_->Send({{"id", resume["id"]}, {"sessionId", "S7"}, {"result", json::object()}});
  std::unique_lock lock(mutex_);
  ASSERT_TRUE(changed_.wait_for(lock, 5s, [this] { return events_.size() == 2; }));
  // The first event carries no session of its own, only a parameter of that name, so nothing
  // stands after its "@".
  EXPECT_EQ(events_,
            (std::vector<std::string>{"Target.attachedToTarget@", "Page.loadEventFired@S7"}));
}

TEST_F(DevToolsClientTest, ADetachedSessionFailsItsCommandsAtOnceEvenWhileAHandlerWaits) {
  std::promise<void> release;
  // Shared, because the lambda is stored in a std::function, which needs a copyable capture.
  std::shared_future<void> released = release.get_future().share();
  onEvent_ = [released](const DevToolsEvent& event) {
    if (event.method == "Page.frameNavigated") released.wait_for(5s);
  };
  std::atomic<bool> woken{false};
  auto detaching = client_->Send("Page.enable", json::object(), "S2", [&] { woken = true; });
  auto staying = client_->Send("Page.enable", json::object(), "S3");
  browser_->Next();
  browser_->Next();
  // The event thread is held up; the detach still fails what waits for S2, and only that.
  browser_->Send({{"method", "Page.frameNavigated"}, {"params", json::object()}});
  browser_->Send({{"method", "Target.detachedFromTarget"}, {"params", {{"sessionId", "S2"}}}});
  // The bound of 2 seconds is shorter than the 5 the handler may hold the event thread, so a reply
  // in time shows that the detach did not queue behind it.
  DevToolsReply reply = detaching.Wait(2s);
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.error, "the target's session has detached");
  // The reply's callback runs right after the reply is set.
  for (int i = 0; i < 200 && !woken; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(woken);
  // The command for S3 runs into its own time limit, which shows that the detach of S2 did not end
  // it.
  EXPECT_EQ(staying.Wait(50ms).error, "no reply within 50 ms");
  release.set_value();
}

TEST_F(DevToolsClientTest, TheBrowserGoingAwayFailsWaitingCommandsAndEndsAfterItsEvents) {
  auto pending = client_->Send("Browser.getVersion");
  browser_->Next();
  // Sent just before the close. It must still reach the event handler, and before the end is
  // reported.
  browser_->Send({{"method", "Inspector.targetCrashed"}, {"params", json::object()}});
  browser_->Close();
  DevToolsReply reply = pending.Wait(5s);
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.error, "the browser closed its DevTools pipe");
  ASSERT_TRUE(WaitForEnd());
  EXPECT_EQ(endReason_, "the browser closed its DevTools pipe");
  EXPECT_EQ(events_, (std::vector<std::string>{"Inspector.targetCrashed@"}));
  // A command sent after the end fails with the stored reason.
  EXPECT_EQ(client_->Call("Browser.getVersion").error, "the browser closed its DevTools pipe");
}

TEST_F(DevToolsClientTest, AMessageOutOfBoundsEndsTheConnection) {
  // The brackets nest 70 deep against a limit of 64. The last text is 67108865 spaces with no zero
  // byte, so the limit has to act on an unfinished message. Reasons are compared by their
  // beginning, as the one for bad JSON goes on after the bracket.
  const struct {
    std::string bytes;
    std::string reason;
  } cases[] = {
      {std::string(70, '[') + std::string(70, ']') + '\0',
       "the browser sent a message nested deeper than 64"},
      {std::string("{\"method\":") + '\0', "the browser sent a message that is not JSON ("},
      {std::string("[1,2]") + '\0', "the browser sent a message that is not a JSON object"},
      {std::string((64u << 20) + 1, ' '), "the browser sent a message longer than 64 MiB"},
  };
  for (const auto& c : cases) {
    // A case ends its connection for good, so each one gets a new pair. The fixture object stays
    // the same, and ended_ must be reset or the wait would return at once with the previous case's
    // result.
    TearDown();
    SetUp();
    ended_ = false;
    // Writing needs its own thread: 64 MiB do not fit into the socket's buffer, and the test body
    // has to wait for the end meanwhile.
    std::thread writer([&] { browser_->SendRaw(c.bytes); });
    // Reading 64 MiB takes seconds in a sanitizer build on a busy machine.
    const bool ended = WaitForEnd(60s);
    browser_->Shutdown();  // the writer may still be blocked on a full socket
    writer.join();
    // Asserted only after the join, since leaving the function with a thread still joinable would
    // terminate the program.
    ASSERT_TRUE(ended) << c.reason;
    EXPECT_TRUE(endReason_.starts_with(c.reason)) << endReason_;
  }
}

}  // namespace
