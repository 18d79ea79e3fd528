// Serving a session from a stream or a descriptor: lines of bounded length, a bounded queue of
// requests before the page thread, and an end when the input ends or the output is lost.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <string_view>

#include "boundary/files/file_descriptor.h"
#include "boundary/values/hresult.h"
#include "script_session.h"

namespace agentdesk {

using namespace boundary;

// Where Serve reads its bytes from.
class ScriptSession::LineSource {
 public:
  virtual ~LineSource() = default;
  // Up to `size` bytes as they arrive; 0 at the end of input or once woken.
  virtual size_t Read(char* buffer, size_t size) = 0;
  // From any thread: a Read waiting for input returns 0.
  virtual void Wake() {}
};

class ScriptSession::StreamSource final : public LineSource {
 public:
  explicit StreamSource(std::istream& in) : in_(in) {}

  size_t Read(char* buffer, size_t size) override {
    std::streambuf* buf = in_.rdbuf();
    if (!buf) return 0;
    // What the stream holds already, or else one byte (a stream cannot say how much will come).
    std::streamsize ready = buf->in_avail();
    if (ready > 0)
      return static_cast<size_t>(buf->sgetn(buffer, std::min<std::streamsize>(ready, size)));
    int next = buf->sbumpc();
    if (next == std::char_traits<char>::eof()) return 0;
    buffer[0] = static_cast<char>(next);
    return 1;
  }

 private:
  std::istream& in_;
};

class ScriptSession::DescriptorSource final : public LineSource {
 public:
  explicit DescriptorSource(int fd) : fd_(fd), wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  size_t Read(char* buffer, size_t size) override {
    while (true) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_.Get(), POLLIN, 0}};
      if (poll(fds, wake_.Valid() ? 2 : 1, -1) < 0) {
        if (errno == EINTR) continue;
        return 0;
      }
      if (fds[1].revents) return 0;
      ssize_t got = read(fd_, buffer, size);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      return got > 0 ? static_cast<size_t>(got) : 0;
    }
  }

  void Wake() override {
    uint64_t one = 1;
    if (wake_.Valid() && write(wake_.Get(), &one, sizeof one) < 0) {
      // Already signalled: the counter is non-zero, which is all the reader looks at.
    }
  }

 private:
  int fd_;
  const boundary::FileDescriptor wake_;
};

namespace {

// Cuts input into lines; a line longer than the limit is reported once and skipped to its end
// without being kept.
class LineSplitter {
 public:
  explicit LineSplitter(size_t limit) : limit_(limit) {}

  // Calls onLine(line) for each complete line and onTooLong() for each over-long one.
  template <typename OnLine, typename OnTooLong>
  void Feed(std::string_view bytes, OnLine&& onLine, OnTooLong&& onTooLong) {
    while (!bytes.empty()) {
      size_t end = bytes.find('\n');
      std::string_view part = bytes.substr(0, end);
      if (!skipping_ && pending_.size() + part.size() > limit_) {
        skipping_ = true;
        std::string().swap(pending_);
      }
      if (!skipping_) pending_.append(part);
      if (end == std::string_view::npos) return;
      EndLine(onLine, onTooLong);
      bytes.remove_prefix(end + 1);
    }
  }

  // The last line, when the input ends without a line end.
  template <typename OnLine, typename OnTooLong>
  void Finish(OnLine&& onLine, OnTooLong&& onTooLong) {
    if (skipping_ || !pending_.empty()) EndLine(onLine, onTooLong);
  }

 private:
  template <typename OnLine, typename OnTooLong>
  void EndLine(OnLine& onLine, OnTooLong& onTooLong) {
    if (skipping_)
      onTooLong();
    else
      onLine(std::move(pending_));
    pending_ = std::string();
    skipping_ = false;
  }

  size_t limit_;
  std::string pending_;
  bool skipping_ = false;
};

bool IsBlank(const std::string& line) {
  return line.find_first_not_of(" \t\r") == std::string::npos;
}

}  // namespace

int ScriptSession::Serve(std::istream& in) {
  StreamSource source(in);
  return ServeFrom(source);
}

int ScriptSession::Serve(int inputFd) {
  DescriptorSource source(inputFd);
  return ServeFrom(source);
}

int ScriptSession::ServeFrom(LineSource& source) {
  PageThread page;
  {
    MutexLock lock(queueMutex_);
    serving_ = &source;
  }
  LineSplitter splitter(limits_.messageBytes);
  auto onLine = [&](std::string line) {
    if (IsBlank(line)) return;
    size_t bytes = line.size();
    Enqueue(
        page, [this, line = std::move(line)] { HandleLine(line); }, bytes);
  };
  auto onTooLong = [&] {
    Enqueue(
        page, [this] { WriteError(nullptr, E_INVALIDARG, TooLongText()); }, 0);
  };
  std::string chunk(64 * 1024, '\0');
  while (!outputLost_) {
    size_t got = source.Read(chunk.data(), chunk.size());
    if (got == 0) break;
    splitter.Feed(std::string_view(chunk.data(), got), onLine, onTooLong);
  }
  if (!outputLost_) splitter.Finish(onLine, onTooLong);
  {
    MutexLock lock(queueMutex_);
    serving_ = nullptr;
  }

  // After every request already queued: release the objects on their own thread.
  std::promise<void> released;
  page.Apartment()->PostTask([&] {
    ReleaseAll();
    released.set_value();
  });
  released.get_future().wait();
  page.Stop();
  return outputLost_ ? 1 : 0;
}

// The output is gone: Serve stops reading and ends.
void ScriptSession::StopServing() {
  MutexLock lock(queueMutex_);
  queueChanged_.NotifyAll();
  if (serving_) serving_->Wake();
}

// Waits while the page has its fill of requests (reading stops meanwhile), then queues `task`.
void ScriptSession::Enqueue(PageThread& page, std::function<void()> task, size_t bytes) {
  {
    MutexLock lock(queueMutex_);
    queueChanged_.Wait(queueMutex_, [&]() REQUIRES(queueMutex_) {
      return outputLost_ || queuedRequests_ == 0 ||
             (queuedRequests_ < limits_.queuedRequests &&
              queuedBytes_ + bytes <= limits_.queuedBytes);
    });
    if (outputLost_) return;
    ++queuedRequests_;
    queuedBytes_ += bytes;
  }
  page.Apartment()->PostTask([this, task = std::move(task), bytes] {
    task();
    MutexLock lock(queueMutex_);
    --queuedRequests_;
    queuedBytes_ -= bytes;
    queueChanged_.NotifyAll();
  });
}

}  // namespace agentdesk
