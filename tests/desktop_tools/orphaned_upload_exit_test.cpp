// The host's exit with uploads the page has let go of while they still run: the exit ends them
// first, so that no worker goes on using the process's objects while they are destroyed. The
// sanitizer builds of the host show a worker that does.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "support/host_session.h"
#include "support/loopback.h"
#include "support/programs/launch_record.h"
#include "support/test_dispatch.h"

namespace {

using namespace std::chrono_literals;
using testsupport::HostSession;
using json = nlohmann::json;

// A TCP server that takes every connection and reads it to its end. It never answers, or, when
// told to, answers each chunk's check byte (FC) with one byte, so that its uploads keep sending.
class Sink {
 public:
  Sink(const std::string& address, bool acknowledge) : acknowledge_(acknowledge) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    ::inet_pton(AF_INET, address.c_str(), &at.sin_addr);
    socklen_t length = sizeof at;
    bool listening = listener_ >= 0 &&
                     ::bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
                     ::listen(listener_, 64) == 0 &&
                     ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &length) == 0;
    if (!listening || ::pipe2(wake_, O_CLOEXEC) != 0) return;
    port_ = ntohs(at.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~Sink() {
    if (thread_.joinable()) {
      char stop = 0;
      (void)!::write(wake_[1], &stop, 1);
      thread_.join();
    }
    for (int fd : {listener_, wake_[0], wake_[1]})
      if (fd >= 0) ::close(fd);
  }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  uint16_t Port() const { return port_; }
  // Connections that have sent at least `bytes`, open or closed.
  size_t ConnectionsWithAtLeast(size_t bytes) {
    std::lock_guard lock(mutex_);
    return std::count_if(received_.begin(), received_.end(), [&](size_t n) { return n >= bytes; });
  }

 private:
  void Serve() {
    std::vector<pollfd> polled = {{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    std::vector<size_t> slots = {0, 0};  // each connection's place in received_
    std::vector<char> buffer(1 << 16);
    while (::poll(polled.data(), polled.size(), -1) >= 0 && !(polled[0].revents & POLLIN)) {
      for (size_t i = polled.size(); i-- > 2;) {
        if (!polled[i].revents) continue;
        ssize_t n = ::read(polled[i].fd, buffer.data(), buffer.size());
        if (n <= 0) {
          ::close(polled[i].fd);
          polled.erase(polled.begin() + i);
          slots.erase(slots.begin() + i);
          continue;
        }
        {
          std::lock_guard lock(mutex_);
          received_[slots[i]] += static_cast<size_t>(n);
        }
        std::string acks(std::count(buffer.begin(), buffer.begin() + n, '\xFC'), 'K');
        if (acknowledge_ && !acks.empty())
          ::send(polled[i].fd, acks.data(), acks.size(), MSG_NOSIGNAL);
      }
      if (polled[1].revents & POLLIN) {
        int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
          std::lock_guard lock(mutex_);
          polled.push_back({client, POLLIN, 0});
          slots.push_back(received_.size());
          received_.push_back(0);
        }
      }
    }
    for (size_t i = 2; i < polled.size(); ++i) ::close(polled[i].fd);
  }

  const bool acknowledge_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::mutex mutex_;
  std::vector<size_t> received_;
  std::thread thread_;
};

// Sends `request` under the next id: the reply's "ok" value, or the whole reply when it is not
// that.
json Ask(HostSession& session, int& id, json request) {
  request["id"] = ++id;
  json reply = session.Request(request);
  if (reply.is_object() && reply.value("id", json()) == id && reply.contains("ok"))
    return reply["ok"];
  return {{"unexpected reply", reply}};
}

TEST(OrphanedUploadAtExit, IsEndedBeforeTheHostExitsAndNothingOutlivesWhatItUses) {
  testsupport::ScratchFolder folder("orphaned-upload");
  // Large enough that no upload ends by itself during the session, and sparse, so it costs no disk.
  std::string file = (folder / "large.bin").string();
  std::ofstream{file};
  std::filesystem::resize_file(file, 1 << 30);

  struct Case {
    const char* what;
    bool acknowledge;
    int uploads;  // several, so that some worker is sure to be awake as the host exits
  } cases[] = {
      {"a sink that never acknowledges", false, 8},
      {"a sink that acknowledges every chunk", true, 2},
  };
  int host = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sink sink(testsupport::TestAddress(++host), c.acknowledge);
    ASSERT_NE(sink.Port(), 0);
    HostSession session;
    ASSERT_TRUE(session.Started());
    int id = 0;
    for (int object = 1; object <= c.uploads; ++object) {
      ASSERT_EQ(Ask(session, id, {{"op", "create"}, {"class", "Sendaro.FileTransformer.1"}}),
                (json{{"object", object}}));
      for (auto& [name, value] :
           std::vector<std::pair<const char*, json>>{{"LocalFilePath", file},
                                                     {"RemoteFilePath", "large.bin"},
                                                     {"ServerIp", testsupport::TestAddress(host)},
                                                     {"ServerPort", sink.Port()},
                                                     {"SendPackSize", 256}})
        ASSERT_EQ(
            Ask(session, id, {{"op", "put"}, {"object", object}, {"name", name}, {"value", value}}),
            json(nullptr));
      ASSERT_EQ(Ask(session, id, {{"op", "call"}, {"object", object}, {"name", "Send"}}), json(1));
    }
    // Every upload is past its header and first chunk: waiting for the server, or sending on.
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return sink.ConnectionsWithAtLeast(512) == static_cast<size_t>(c.uploads); }));
    for (int object = 1; object <= c.uploads; ++object)
      ASSERT_EQ(Ask(session, id, {{"op", "release"}, {"object", object}}), json(true));

    session.CloseInput();
    // Ended rather than waited for: well within the 30 s that a let-go upload may wait for its
    // server, and within the 10 s that the exit waits for a worker it could not end.
    HostSession::End end = session.Finish(5s);
    EXPECT_TRUE(end.outputEnded);
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.status, 0);
    std::string errors = session.StandardError();
    EXPECT_EQ(errors.find("runtime error"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors;
  }
}

}  // namespace
