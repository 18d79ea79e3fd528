// The upload server simulator: one thread accepts, one thread serves each connection.
#include "sim/upload_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include "cti_socket.h"

namespace sim {

namespace fs = std::filesystem;

namespace {

constexpr unsigned char kStart = 0xFF;
constexpr unsigned char kEnd = 0xFE;
constexpr unsigned char kSep = 0xFD;
constexpr unsigned char kChk = 0xFC;

int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    text += kDigits[c >> 4];
    text += kDigits[c & 0x0F];
  }
  return text;
}

std::string EncodeReply(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string reply(1, static_cast<char>(kStart));
  for (const auto& [name, value] : pairs) {
    reply += static_cast<char>(kSep);
    reply += Hex(name);
    reply += static_cast<char>(kSep);
    reply += Hex(value);
  }
  reply += static_cast<char>(kEnd);
  return reply;
}

// Decodes the data field as it streams in and writes it to a part file beside the target, which
// becomes the target only once the request has ended with FE.
class DataSink {
 public:
  // `serial` keeps the part files of two connections storing the same path apart.
  bool Open(const std::string& target, int serial) {
    target_ = target;
    part_ = target + "." + std::to_string(serial) + ".part";
    std::error_code error;
    fs::create_directories(fs::path(target).parent_path(), error);
    out_.open(part_, std::ios::binary | std::ios::trunc);
    return out_.is_open();
  }
  // Decodes up to the next frame byte; returns how many bytes it took.
  size_t AddUntilFrame(const char* text, size_t length) {
    static const struct Table {
      int8_t values[256];
      Table() {
        for (int c = 0; c < 256; ++c) values[c] = static_cast<int8_t>(HexValue(c));
      }
    } kTable;
    const unsigned char* in = reinterpret_cast<const unsigned char*>(text);
    size_t at = buffer_.size();
    buffer_.resize(at + length / 2 + 1);
    char* out = buffer_.data() + at;
    size_t taken = 0;
    bool valid = true;
    if (high_ >= 0 && taken < length && in[taken] < kChk) {
      int low = kTable.values[in[taken++]];
      valid = low >= 0;
      *out++ = static_cast<char>((high_ << 4) | (low & 0x0F));
      high_ = -1;
    }
    while (taken + 1 < length && in[taken] < kChk && in[taken + 1] < kChk) {
      int high = kTable.values[in[taken]];
      int low = kTable.values[in[taken + 1]];
      valid = valid && (high | low) >= 0;
      *out++ = static_cast<char>((high << 4) | (low & 0x0F));
      taken += 2;
    }
    if (taken < length && in[taken] < kChk && high_ < 0) {
      high_ = kTable.values[in[taken]];
      valid = valid && high_ >= 0;
      high_ &= 0x0F;
      ++taken;
    }
    valid_ = valid_ && valid;
    bytes_ += out - (buffer_.data() + at);
    buffer_.resize(static_cast<size_t>(out - buffer_.data()));
    if (buffer_.size() >= (1 << 16)) Flush();
    return taken;
  }
  bool Valid() const { return valid_ && high_ < 0; }
  int64_t Bytes() const { return bytes_; }
  // Keeps the file when the request was complete and well formed; false when it was dropped.
  bool Finish(bool keep) {
    if (!out_.is_open()) return false;
    Flush();
    out_.close();
    std::error_code error;
    if (keep && Valid() && !out_.fail()) {
      fs::rename(part_, target_, error);
      if (!error) return true;
    }
    fs::remove(part_, error);
    return false;
  }
  ~DataSink() {
    if (out_.is_open()) Finish(false);
  }

 private:
  void Flush() {
    if (!out_.is_open()) {
      buffer_.clear();
      return;
    }
    out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    buffer_.clear();
  }

  std::string target_;
  std::string part_;
  std::ofstream out_;
  std::string buffer_;
  int high_ = -1;
  bool valid_ = true;
  int64_t bytes_ = 0;
};

}  // namespace

struct UploadServer::Impl {
  struct Connection {
    int fd = -1;
    std::thread thread;
    bool done = false;
  };

  UploadOptions options;
  uint16_t port = 0;
  cti::Fd listenFd;
  cti::Fd stopFd;  // signalled once, by Stop
  std::atomic<bool> stopping{false};
  std::thread acceptThread;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::list<Connection> connections;
  std::deque<UploadScript> scripts;
  std::vector<UploadRecord> uploads;
  size_t finished = 0;
  std::map<const Connection*, size_t> liveChunks;
  uint64_t releases = 0;
  int nextPart = 0;

  void AcceptLoop();
  void Serve(Connection* connection);
  // Waits for input on `fd` or for Stop; false on Stop.
  bool WaitReadable(int fd);
  // Reads into `buffer`; 0 on close, failure or Stop.
  ssize_t Read(int fd, char* buffer, size_t size);
  void SendAll(int fd, const std::string& bytes);
  // Holds the connection open, answering nothing, until the peer closes or Stop.
  void Hang(int fd);
  UploadScript NextScript();
};

bool UploadServer::Impl::WaitReadable(int fd) {
  return !stopping.load() &&
         cti::WaitFor(fd, POLLIN, stopFd.Get(), std::chrono::milliseconds(-1)) == cti::Wait::kReady;
}

ssize_t UploadServer::Impl::Read(int fd, char* buffer, size_t size) {
  if (!WaitReadable(fd)) return 0;
  while (true) {
    ssize_t got = ::recv(fd, buffer, size, 0);
    if (got < 0 && errno == EINTR) continue;
    return got < 0 ? 0 : got;
  }
}

void UploadServer::Impl::SendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

void UploadServer::Impl::Hang(int fd) {
  char buffer[4096];
  while (Read(fd, buffer, sizeof buffer) > 0) {
  }
}

UploadScript UploadServer::Impl::NextScript() {
  std::lock_guard lock(mutex);
  if (scripts.empty()) return {};
  UploadScript script = scripts.front();
  scripts.pop_front();
  return script;
}

void UploadServer::Impl::AcceptLoop() {
  while (WaitReadable(listenFd.Get())) {
    int fd = ::accept4(listenFd.Get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex);
    // Threads of connections that have ended are joined as new ones come.
    for (auto it = connections.begin(); it != connections.end();) {
      if (it->done) {
        it->thread.join();
        it = connections.erase(it);
      } else {
        ++it;
      }
    }
    if (stopping.load()) {
      ::close(fd);
      break;
    }
    Connection& connection = connections.emplace_back();
    connection.fd = fd;
    connection.thread = std::thread([this, c = &connection] { Serve(c); });
  }
}

void UploadServer::Impl::Serve(Connection* connection) {
  const int fd = connection->fd;
  UploadScript script = NextScript();
  UploadRecord record;
  DataSink sink;
  bool streaming = false;  // the data field of a well-formed request is being decoded
  bool started = false;
  bool closeNow = false;
  std::string field;
  size_t dataChars = 0;
  size_t chunkStart = 0;
  int chunks = 0;
  {
    std::lock_guard lock(mutex);
    liveChunks[connection] = 0;
  }

  auto keep = [&](std::string& into, const char* bytes, size_t length) {
    size_t room = options.recordLimit > into.size() ? options.recordLimit - into.size() : 0;
    into.append(bytes, std::min(room, length));
    return length <= room;
  };
  // The raw request and the data field are kept only for a reader of the records.
  auto keepRaw = [&](const char* bytes, size_t length) {
    if (options.record && !keep(record.raw, bytes, length)) record.rawTruncated = true;
  };
  char buffer[1 << 16];
  while (!record.complete && !closeNow) {
    ssize_t got = Read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    for (ssize_t i = 0; i < got && !record.complete && !closeNow; ++i) {
      unsigned char c = static_cast<unsigned char>(buffer[i]);
      if (!started) {
        keepRaw(buffer + i, 1);
        started = c == kStart;
        continue;
      }
      if (c < kChk) {
        // A run of field bytes up to the next frame byte, taken at once.
        size_t length;
        if (streaming) {
          length = sink.AddUntilFrame(buffer + i, static_cast<size_t>(got - i));
          dataChars += length;
        } else {
          length = 0;
          while (i + static_cast<ssize_t>(length) < got &&
                 static_cast<unsigned char>(buffer[i + length]) < kChk)
            ++length;
        }
        keepRaw(buffer + i, length);
        if (!streaming || options.record) keep(field, buffer + i, length);
        i += static_cast<ssize_t>(length) - 1;
        continue;
      }
      keepRaw(buffer + i, 1);
      if (c == kChk && streaming) {
        if (options.record) record.chunkLengths.push_back(dataChars - chunkStart);
        record.chunks++;
        chunkStart = dataChars;
        ++chunks;
        uint64_t released;
        {
          // Taken with the count, so a release that follows WaitForChunks is never missed.
          std::lock_guard lock(mutex);
          liveChunks[connection] = static_cast<size_t>(chunks);
          released = releases;
        }
        changed.notify_all();
        if (chunks == script.holdAckAt) {
          std::unique_lock lock(mutex);
          changed.wait(lock, [&] { return releases != released || stopping.load(); });
        }
        if (script.closeAfterChunks >= 0 && chunks >= script.closeAfterChunks) {
          closeNow = true;
        } else if (script.ackChunks >= 0 && chunks > script.ackChunks) {
          Hang(fd);
          closeNow = true;
        } else {
          SendAll(fd, std::string(1, script.ackByte));
        }
        continue;
      }
      if (c == kSep || c == kEnd) {
        record.fields.push_back(field);
        field.clear();
        if (c == kEnd) {
          record.complete = true;
          break;
        }
        // After "filename", the path and "data" the next field is the file's content.
        if (record.fields.size() == 3 && record.fields[0] == "filename" &&
            record.fields[2] == "data") {
          record.remotePath = record.fields[1];
          streaming = true;
          if (!options.root.empty()) {
            std::string target = MapRemotePath(options.root, record.remotePath, &record.refusal);
            if (!target.empty()) {
              record.storedAt = target;
              int serial;
              {
                std::lock_guard lock(mutex);
                serial = nextPart++;
              }
              if (!sink.Open(target, serial)) record.refusal = "cannot write " + target;
            }
          }
        }
        continue;
      }
      keep(field, buffer + i, 1);  // FC outside the data field is content
    }
  }
  record.storedBytes = sink.Bytes();
  bool stored = sink.Finish(record.complete && streaming);
  if (!stored) {
    if (record.refusal.empty() && streaming && !options.root.empty())
      record.refusal = record.complete ? "malformed data" : "request incomplete";
    record.storedAt.clear();
  }

  if (record.complete && !closeNow && !stopping.load()) {
    if (script.hangAfterRequest) {
      Hang(fd);
    } else if (!script.closeWithoutReply) {
      std::string reply;
      if (script.rawReply) {
        reply = *script.rawReply;
      } else {
        bool accepted = streaming && (options.root.empty() || stored);
        auto pairs = script.pairs.value_or(std::vector<std::pair<std::string, std::string>>{
            {"result", accepted ? "OK" : "ERROR"}, {"size", std::to_string(sink.Bytes())}});
        reply = script.beforeReply + EncodeReply(pairs);
      }
      SendAll(fd, reply);
      record.reply = reply;
      if (script.hangAfterReply) Hang(fd);
    }
  }
  ::shutdown(fd, SHUT_RDWR);
  if (options.onUpload) options.onUpload(record);
  {
    std::lock_guard lock(mutex);
    ::close(fd);
    connection->fd = -1;
    liveChunks.erase(connection);
    if (options.record) uploads.push_back(std::move(record));
    ++finished;
    connection->done = true;
  }
  changed.notify_all();
}

UploadServer::UploadServer(UploadOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
}

UploadServer::~UploadServer() {
  Stop();
}

bool UploadServer::Start(std::string* error) {
  if (impl_->listenFd.Valid()) return true;
  impl_->stopping = false;
  std::string why;
  impl_->stopFd = cti::MakeWake();
  if (!impl_->stopFd.Valid()) why = std::string("eventfd: ") + std::strerror(errno);
  if (why.empty()) impl_->listenFd = cti::Listen(impl_->options.address, impl_->options.port, &why);
  if (!impl_->listenFd.Valid()) {
    if (error) *error = why;
    impl_->stopFd.Reset();
    return false;
  }
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(impl_->listenFd.Get(), reinterpret_cast<sockaddr*>(&address), &length);
  impl_->port = ntohs(address.sin_port);
  if (!impl_->options.root.empty()) {
    std::error_code ignored;
    fs::create_directories(impl_->options.root, ignored);
  }
  impl_->acceptThread = std::thread([this] { impl_->AcceptLoop(); });
  return true;
}

void UploadServer::Stop() {
  if (!impl_->listenFd.Valid()) return;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->changed.notify_all();
  cti::Signal(impl_->stopFd.Get());
  if (impl_->acceptThread.joinable()) impl_->acceptThread.join();
  {
    std::lock_guard lock(impl_->mutex);
    for (Impl::Connection& connection : impl_->connections)
      if (connection.fd >= 0) ::shutdown(connection.fd, SHUT_RDWR);
  }
  // Connection threads see the stop event and end; the list is only changed by the accept loop.
  for (Impl::Connection& connection : impl_->connections)
    if (connection.thread.joinable()) connection.thread.join();
  impl_->connections.clear();
  impl_->listenFd.Reset();
  impl_->stopFd.Reset();
}

const UploadOptions& UploadServer::Options() const {
  return impl_->options;
}

uint16_t UploadServer::Port() const {
  return impl_->port;
}

void UploadServer::ReleaseAcks() {
  {
    std::lock_guard lock(impl_->mutex);
    ++impl_->releases;
  }
  impl_->changed.notify_all();
}

void UploadServer::Script(UploadScript script, int times) {
  std::lock_guard lock(impl_->mutex);
  for (int i = 0; i < times; ++i) impl_->scripts.push_back(script);
}

std::vector<UploadRecord> UploadServer::Uploads() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->uploads;
}

size_t UploadServer::UploadCount() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->finished;
}

bool UploadServer::WaitForUploads(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->finished >= count; });
}

bool UploadServer::WaitForChunks(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] {
    for (const auto& [connection, chunks] : impl_->liveChunks)
      if (chunks >= count) return true;
    return false;
  });
}

}  // namespace sim
