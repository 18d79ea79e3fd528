// The upload server simulator: one thread accepts, one thread serves each connection, up to a cap.
#include "sim/upload_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <list>
#include <map>
#include <system_error>
#include <thread>

#include "boundary/apartments/mutex.h"
#include "cti_socket.h"

namespace sim {

using boundary::FileDescriptor;
namespace fs = std::filesystem;

namespace {

// The four frame bytes are the four highest byte values used, with kChk the lowest, so a single
// comparison with kChk tells field content from framing. ContentRun and AddUntilFrame both rest on
// that order.
constexpr unsigned char kStart = 0xFF;
constexpr unsigned char kEnd = 0xFE;
constexpr unsigned char kSep = 0xFD;
constexpr unsigned char kChk = 0xFC;

// The longest field before the data: no path the system can name is longer.
constexpr size_t kMaxHeaderField = 4096;

int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The loop variable is unsigned so that a byte of 0x80 or more shifts down to an index from 0 to
// 15 instead of a negative one. "OK" gives "4F4B".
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

// Names and values go out as hex digits, so no byte of theirs can look like a frame byte. The
// single pair {"result", "OK"} becomes FF FD 726573756C74 FD 4F4B FE.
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

// How many bytes from `text` on are field content, up to the next frame byte.
size_t ContentRun(const char* text, size_t length) {
  // Without a frame byte the whole length is returned; 0 means that the first byte is one, which
  // Take then handles by itself.
  const char* end = std::find_if(text, text + length,
                                 [](char c) { return static_cast<unsigned char>(c) >= kChk; });
  return static_cast<size_t>(end - text);
}

std::string RandomHex() {
  unsigned char bytes[8] = {};
  if (::getrandom(bytes, sizeof bytes, 0) != sizeof bytes) {
    // Still different from the name that was taken; O_EXCL keeps it safe either way.
    uint64_t fallback =
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    std::memcpy(bytes, &fallback, sizeof bytes);
  }
  return Hex(std::string(reinterpret_cast<char*>(bytes), sizeof bytes));
}

std::string WriteFailure(int error) {
  if (error == ELOOP || error == EXDEV) return "a link on the path";
  if (error == ENOTDIR) return "a file where a folder is needed";
  return std::strerror(error);
}

// Decodes the data field as it streams in and writes it to a part file beside the target, which
// becomes the target only once the request has ended with FE.
class DataSink {
 public:
  // Creates the part file beside `name` in `folder`, never opening anything already there: first
  // "<name>.<serial>.part", then random names while the one tried is taken.
  bool Open(FileDescriptor folder, const std::string& name, int serial) {
    // O_EXCL makes the open fail with EEXIST when the name exists, even as a link, so a file of
    // another upload is not truncated or shared.
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
    std::string base = name + "." + std::to_string(serial);
    for (int attempt = 0; attempt < 16; ++attempt) {
      // For the name "a.txt" and serial 3 the first try is "a.txt.3.part"; later tries put 16
      // random hex digits between the serial and ".part".
      std::string part = base + (attempt == 0 ? "" : "." + RandomHex()) + ".part";
      int fd = OpenBeneath(folder.Get(), {part}, kFlags, 0600);
      if (fd >= 0) {
        folder_ = std::move(folder);
        out_ = FileDescriptor(fd);
        part_ = part;
        target_ = name;
        return true;
      }
      // Another name helps only when this one was taken; any other error would come back on each
      // try.
      if (errno != EEXIST) return false;
    }
    return false;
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
    // Room for the most this call can decode: a byte for every two digits, and one more because a
    // digit pending from before can pair with the first. A pending digit and 3 new ones give 2
    // bytes, which is 3 / 2 + 1.
    buffer_.resize(at + length / 2 + 1);
    char* out = buffer_.data() + at;
    size_t taken = 0;
    bool valid = true;
    // A pair may be split between two blocks, or by a frame byte. The digit kept in high_ is
    // completed here before whole pairs are taken, so the pairing does not shift.
    if (high_ >= 0 && taken < length && in[taken] < kChk) {
      int low = kTable.values[in[taken++]];
      valid = low >= 0;
      *out++ = static_cast<char>((high_ << 4) | (low & 0x0F));
      high_ = -1;
    }
    while (taken + 1 < length && in[taken] < kChk && in[taken + 1] < kChk) {
      int high = kTable.values[in[taken]];
      int low = kTable.values[in[taken + 1]];
      // HexValue gives -1 for a character that is no digit, and OR keeps the sign bit, so one test
      // covers both halves. A bad pair still yields a byte, which keeps the loop simple; valid_
      // makes Finish drop the file later.
      valid = valid && (high | low) >= 0;
      *out++ = static_cast<char>((high << 4) | (low & 0x0F));
      taken += 2;
    }
    // One digit is left over at the end of the block or before a frame byte. "4F4" decodes to the
    // byte 4F, leaves 4 in high_ and returns 3; if the next block starts with "B", its first byte
    // is 4B.
    if (taken < length && in[taken] < kChk && high_ < 0) {
      high_ = kTable.values[in[taken]];
      valid = valid && high_ >= 0;
      // Turns the -1 of a bad character into 15, since a negative high_ would mean that no digit
      // is pending. The error itself is already held in `valid`.
      high_ &= 0x0F;
      ++taken;
    }
    valid_ = valid_ && valid;
    // Counts decoded bytes whether or not a part file is open, so the size is known for a server
    // without a root folder too.
    bytes_ += out - (buffer_.data() + at);
    buffer_.resize(static_cast<size_t>(out - buffer_.data()));
    // Flush empties the buffer even when there is no file or writing has failed, so memory stays
    // bounded however long the upload is. A full 64 KiB block of digits decodes to 32 KiB, so
    // about two such blocks make one write.
    if (buffer_.size() >= (1 << 16)) Flush();
    return taken;
  }
  // A digit still pending means an odd number of digits, which is malformed once the data has
  // ended.
  bool Valid() const { return valid_ && high_ < 0; }
  int64_t Bytes() const { return bytes_; }
  // Why the file could not be written or put in place (an errno value), 0 when it could.
  int Error() const { return error_; }
  // Keeps the file when the request was complete and well formed; false when it was dropped.
  bool Finish(bool keep) {
    // True when Open did not succeed, and again after an earlier Finish. The destructor can
    // therefore call it without removing a file that was already put in place.
    if (!out_.Valid()) return false;
    Flush();
    // A file system may report a failed write only at close, so its result decides as well. An
    // earlier error is kept, as it is nearer to the cause.
    if (::close(out_.Release()) != 0 && error_ == 0) error_ = errno;
    // Both names are looked up in the folder opened at the start, whatever the path holds now.
    if (keep && error_ == 0 && Valid()) {
      // The rename replaces an existing target in one step: a reader finds the old content or the
      // complete new one, not a part of it.
      if (::renameat(folder_.Get(), part_.c_str(), folder_.Get(), target_.c_str()) == 0)
        return true;
      error_ = errno;
    }
    ::unlinkat(folder_.Get(), part_.c_str(), 0);
    return false;
  }
  ~DataSink() { Finish(false); }

 private:
  // Writes the whole buffer, going on after a partial write and repeating one that a signal
  // interrupted. The first error ends the writing for good, and what is buffered from then on is
  // discarded.
  void Flush() {
    size_t at = 0;
    while (out_.Valid() && error_ == 0 && at < buffer_.size()) {
      ssize_t n = ::write(out_.Get(), buffer_.data() + at, buffer_.size() - at);
      if (n > 0) {
        at += static_cast<size_t>(n);
      } else if (n == 0 || errno != EINTR) {
        // A write that takes nothing sets no errno, so it is recorded as EIO; left at 0, the loop
        // would go round forever.
        error_ = n == 0 ? EIO : errno;
      }
    }
    buffer_.clear();
  }

  FileDescriptor folder_;
  FileDescriptor out_;
  std::string part_;
  std::string target_;
  std::string buffer_;
  // The first digit of an unfinished pair, 0 to 15, or -1 when none is pending.
  int high_ = -1;
  bool valid_ = true;
  int error_ = 0;
  int64_t bytes_ = 0;
};

}  // namespace

// What the accept thread, the connection threads and the callers share. The guarded members change
// under `mutex`, and `changed` is notified when a chunk is counted, a connection ends, acks are
// released or the server stops.
struct UploadServer::Impl {
  // A list node whose address stays the same for its whole life: its thread holds a pointer to it
  // and liveChunks uses that pointer as the key.
  struct Connection {
    int fd = -1;
    std::thread thread;
    bool done = false;
  };
  class Exchange;

  UploadOptions options;
  uint16_t port = 0;
  FileDescriptor listenFd;
  FileDescriptor stopFd;  // signalled once, by Stop
  FileDescriptor rootFd;
  fs::path rootShown;  // the root as the records name it
  // Atomic because Read and Run look at it without the lock. Stop still sets it under `mutex`, so
  // that a thread about to wait on `changed` can't miss it.
  std::atomic<bool> stopping{false};
  std::thread acceptThread;

  mutable boundary::Mutex mutex;
  mutable boundary::ConditionVariable changed;
  std::list<Connection> connections GUARDED_BY(mutex);
  std::deque<UploadScript> scripts GUARDED_BY(mutex);
  std::vector<UploadRecord> uploads GUARDED_BY(mutex);
  size_t finished GUARDED_BY(mutex) = 0;
  // Chunks counted so far for each connection being served; the entry goes when the connection
  // ends, so WaitForChunks sees live ones only.
  std::map<const Connection*, size_t> liveChunks GUARDED_BY(mutex);
  // A counter rather than a flag: a held connection compares it with the value it saw, so nobody
  // has to reset it and one release frees every connection held at that moment.
  uint64_t releases GUARDED_BY(mutex) = 0;
  int nextPart GUARDED_BY(mutex) = 0;

  bool OpenRoot(std::string* why);
  void AcceptLoop();
  // Joins the threads of connections that have ended.
  void Reap() REQUIRES(mutex);
  // Reads into `buffer`; 0 on close, failure, Stop or the idle limit.
  ssize_t Read(int fd, char* buffer, size_t size);
  bool SendAll(int fd, const std::string& bytes);
  // Holds the connection open, answering nothing, until the peer closes, Stop or the idle limit.
  void Hang(int fd);
  UploadScript NextScript() EXCLUDES(mutex);
};

// One connection's request, taken block by block as it arrives, and the server's answer.
class UploadServer::Impl::Exchange {
 public:
  // Runs on the connection's own thread, so two connections accepted close together may take their
  // scripts in either order.
  Exchange(Impl& server, Connection* connection)
      : server_(server),
        options_(server.options),
        connection_(connection),
        fd_(connection->fd),
        script_(server.NextScript()) {}

  void Run();

 private:
  // The phases go forward only. Bytes before FF are skipped, then the fields are gathered, then
  // the data is decoded as it comes; nothing is parsed after kEnded.
  enum class Phase { kBeforeStart, kFields, kData, kEnded };

  void Take(const char* bytes, size_t size);
  void OnFrameByte(unsigned char c);
  void OnChunk();
  void EndField();
  void StartData();
  bool AddToField(const char* bytes, size_t length);
  void Refuse(const char* why);
  void Answer(bool stored);
  std::string WhyNotStored() const;
  bool Keep(std::string& into, const char* bytes, size_t length) const;
  void KeepRaw(const char* bytes, size_t length);

  Impl& server_;
  const UploadOptions& options_;
  Connection* connection_;
  // A copy for this thread's use. Connection::fd is the one Stop reads, and it turns to -1 once
  // the descriptor is closed.
  const int fd_;
  const UploadScript script_;
  UploadRecord record_;
  DataSink sink_;
  Phase phase_ = Phase::kBeforeStart;
  bool streaming_ = false;  // the data field of a well-formed request has begun
  bool refused_ = false;    // the request broke the format and was cut off
  // Ends the connection without a reply, whereas refused_ still gets one.
  bool closeNow_ = false;
  // The field being gathered. In the data phase it is just the copy for the records, cut at
  // recordLimit, because the content goes through sink_.
  std::string field_;
  // Counts the characters of the data field, two for each decoded byte, without the frame bytes
  // between them.
  size_t dataChars_ = 0;
  size_t chunkStart_ = 0;
  int chunks_ = 0;
};

// Reads until the request ends, settles the file, answers, and last of all publishes the result.
// The order matters: the reply may say OK only after the file is in place, and a waiter in
// WaitForUploads may wake only after onUpload has returned.
void UploadServer::Impl::Exchange::Run() {
  {
    boundary::MutexLock lock(server_.mutex);
    server_.liveChunks[connection_] = 0;
  }
  char buffer[1 << 16];
  while (phase_ != Phase::kEnded && !closeNow_) {
    ssize_t got = server_.Read(fd_, buffer, sizeof buffer);
    if (got <= 0) break;
    Take(buffer, static_cast<size_t>(got));
  }
  record_.storedBytes = sink_.Bytes();
  // Without a closing FE, or when the data field was not reached, the part file is removed here.
  bool stored = sink_.Finish(record_.complete && streaming_);
  if (!stored) {
    // A reason found earlier is more exact and stays. With no root folder nothing was to be
    // stored, so that is no failure. WhyNotStored reads storedAt, which is why it is cleared
    // afterwards.
    if (record_.refusal.empty() && streaming_ && !options_.root.empty())
      record_.refusal = WhyNotStored();
    record_.storedAt.clear();
  }
  if ((record_.complete || refused_) && !closeNow_ && !server_.stopping.load()) Answer(stored);
  ::shutdown(fd_, SHUT_RDWR);
  // Called without the lock and on this connection's thread, so calls for several uploads can
  // overlap. It comes before the record is moved into `uploads`.
  if (options_.onUpload) options_.onUpload(record_);
  {
    // Closing and setting fd to -1 under one lock keeps Stop from shutting down a number that the
    // system has already given to another descriptor.
    boundary::MutexLock lock(server_.mutex);
    ::close(fd_);
    connection_->fd = -1;
    server_.liveChunks.erase(connection_);
    if (options_.record) server_.uploads.push_back(std::move(record_));
    ++server_.finished;
    // From the moment the lock is released Reap may join this thread and erase the node, so
    // connection_ must not be touched below.
    connection_->done = true;
  }
  server_.changed.NotifyAll();
}

// Runs of content are taken whole; only frame bytes are looked at one by one.
void UploadServer::Impl::Exchange::Take(const char* bytes, size_t size) {
  size_t at = 0;
  while (at < size && phase_ != Phase::kEnded && !closeNow_) {
    const char* rest = bytes + at;
    const size_t left = size - at;
    if (phase_ == Phase::kBeforeStart) {
      const void* start = std::memchr(rest, kStart, left);
      size_t length =
          start ? static_cast<size_t>(static_cast<const char*>(start) - rest) + 1 : left;
      KeepRaw(rest, length);
      if (start) phase_ = Phase::kFields;
      at += length;
      continue;
    }
    // In the data phase the search for the next frame byte and the decoding are one pass, so the
    // bulk of an upload is gone through once here.
    size_t length =
        phase_ == Phase::kData ? sink_.AddUntilFrame(rest, left) : ContentRun(rest, left);
    if (length > 0) {
      KeepRaw(rest, length);
      if (phase_ == Phase::kData) {
        dataChars_ += length;
        if (options_.record) Keep(field_, rest, length);
      } else if (!AddToField(rest, length)) {
        // Refuse has already set kEnded, so the rest of the block is dropped.
        return;
      }
      at += length;
      continue;
    }
    KeepRaw(rest, 1);
    ++at;
    OnFrameByte(static_cast<unsigned char>(*rest));
  }
}

void UploadServer::Impl::Exchange::OnFrameByte(unsigned char c) {
  // FE ends the request in either phase. If it comes before the third separator, the request is
  // complete but streaming_ stays false, and the answer is ERROR.
  if (c == kEnd) {
    EndField();
    record_.complete = true;
    phase_ = Phase::kEnded;
  } else if (phase_ == Phase::kFields) {
    if (c != kSep) {
      // FC and FF before the data are content.
      AddToField(reinterpret_cast<const char*>(&c), 1);
      return;
    }
    EndField();
    // In FF filename FD a/b.txt FD data FD, the third separator brings the count to 3 and starts
    // the content; the closing FE then adds the content as the fourth field.
    if (record_.fields.size() < 3) return;
    // After "filename", the path and "data" the next field is the file's content.
    if (record_.fields[0] == "filename" && record_.fields[2] == "data")
      StartData();
    else
      Refuse("not a file upload: the fields before the data are not \"filename\" and \"data\"");
  } else if (c == kChk) {
    OnChunk();
  } else if (c == kSep) {
    Refuse("a field after the data");
  } else if (options_.record) {
    Keep(field_, reinterpret_cast<const char*>(&c), 1);  // FF in the data: kept, not decoded
  }
}

// The order is from cause to effect: a request cut short often ends in half a pair too, and should
// be reported as incomplete. What remains after both tests is an error from writing, closing or
// renaming.
std::string UploadServer::Impl::Exchange::WhyNotStored() const {
  if (!record_.complete) return "request incomplete";
  if (!sink_.Valid()) return "malformed data";
  return "cannot write " + record_.storedAt + ": " + WriteFailure(sink_.Error());
}

void UploadServer::Impl::Exchange::EndField() {
  record_.fields.push_back(std::move(field_));
  field_.clear();
}

bool UploadServer::Impl::Exchange::AddToField(const char* bytes, size_t length) {
  // Checked before appending, so field_ stays within the limit: 4096 bytes pass and one more is
  // refused. The message repeats the number and must change with the constant.
  if (field_.size() + length > kMaxHeaderField) {
    Refuse("a field before the data longer than 4096 bytes");
    return false;
  }
  field_.append(bytes, length);
  return true;
}

void UploadServer::Impl::Exchange::Refuse(const char* why) {
  record_.refusal = why;
  refused_ = true;
  phase_ = Phase::kEnded;
}

// Decides where the content goes. When the path is refused or the file can't be created, the sink
// stays closed but the data is still read, acknowledged and counted, and the peer learns of it
// from the final reply.
void UploadServer::Impl::Exchange::StartData() {
  record_.remotePath = record_.fields[1];
  streaming_ = true;
  phase_ = Phase::kData;
  if (options_.root.empty()) return;
  std::vector<std::string> parts = RemotePathParts(record_.remotePath, &record_.refusal);
  if (parts.empty()) return;
  fs::path shown = server_.rootShown;
  for (const std::string& part : parts) shown /= part;
  record_.storedAt = shown.string();
  // The last part is the file's name and the ones before it are folders: {"a", "b", "c.txt"} makes
  // a and b, then opens c.txt's part file in b.
  std::string name = std::move(parts.back());
  parts.pop_back();
  int serial;
  {
    // The lock covers just the number; the folders and the file are made without it, so a slow
    // disk does not hold up other connections.
    boundary::MutexLock lock(server_.mutex);
    serial = server_.nextPart++;
  }
  FileDescriptor folder(MakeFoldersBeneath(server_.rootFd.Get(), parts));
  if (!folder.Valid() || !sink_.Open(std::move(folder), name, serial))
    record_.refusal = "cannot write " + record_.storedAt + ": " + WriteFailure(errno);
}

void UploadServer::Impl::Exchange::OnChunk() {
  if (options_.record && record_.chunkLengths.size() < options_.recordLimit)
    record_.chunkLengths.push_back(dataChars_ - chunkStart_);
  // The chunk's length is what has come since the last FC: marks at 100 and 250 characters give
  // the lengths 100 and 150.
  record_.chunks++;
  chunkStart_ = dataChars_;
  ++chunks_;
  uint64_t released;
  {
    // Taken with the count, so a release that follows WaitForChunks is never missed.
    boundary::MutexLock lock(server_.mutex);
    server_.liveChunks[connection_] = static_cast<size_t>(chunks_);
    released = server_.releases;
  }
  server_.changed.NotifyAll();
  // Chunks count from 1. The hold has no time limit of its own: it ends with a ReleaseAcks made
  // after the count was published, or with Stop.
  if (chunks_ == script_.holdAckAt) {
    boundary::MutexLock lock(server_.mutex);
    server_.changed.Wait(server_.mutex, [&]() REQUIRES(server_.mutex) {
      return server_.releases != released || server_.stopping.load();
    });
  }
  // A negative setting turns the case off. With closeAfterChunks 2 the first chunk is acknowledged
  // and the second closes the connection; with ackChunks 2 the first two are acknowledged and the
  // third is met with silence.
  if (script_.closeAfterChunks >= 0 && chunks_ >= script_.closeAfterChunks) {
    closeNow_ = true;
  } else if (script_.ackChunks >= 0 && chunks_ > script_.ackChunks) {
    server_.Hang(fd_);
    closeNow_ = true;
  } else if (!server_.SendAll(fd_, std::string(1, script_.ackByte))) {
    closeNow_ = true;
  }
}

void UploadServer::Impl::Exchange::Answer(bool stored) {
  if (script_.hangAfterRequest) {
    server_.Hang(fd_);
    return;
  }
  if (script_.closeWithoutReply) return;
  std::string reply;
  // A raw reply goes out exactly as scripted, without beforeReply or any encoding.
  if (script_.rawReply) {
    reply = *script_.rawReply;
  } else {
    // A server without a root folder accepts any well-formed upload; with one, the file must also
    // be in place.
    bool accepted = !refused_ && streaming_ && (options_.root.empty() || stored);
    auto pairs = script_.pairs.value_or(std::vector<std::pair<std::string, std::string>>{
        {"result", accepted ? "OK" : "ERROR"}, {"size", std::to_string(sink_.Bytes())}});
    reply = script_.beforeReply + EncodeReply(pairs);
  }
  server_.SendAll(fd_, reply);
  record_.reply = reply;
  if (script_.hangAfterReply) server_.Hang(fd_);
}

// Appends what still fits under recordLimit and returns false if something was cut. With a limit
// of 10 and 8 bytes held, 5 more add 2 and give false. The comparison comes first because the
// unsigned subtraction would wrap.
bool UploadServer::Impl::Exchange::Keep(std::string& into, const char* bytes, size_t length) const {
  size_t room = options_.recordLimit > into.size() ? options_.recordLimit - into.size() : 0;
  into.append(bytes, std::min(room, length));
  return length <= room;
}

// The raw request is kept only for a reader of the records.
void UploadServer::Impl::Exchange::KeepRaw(const char* bytes, size_t length) {
  if (options_.record && !Keep(record_.raw, bytes, length)) record_.rawTruncated = true;
}

bool UploadServer::Impl::OpenRoot(std::string* why) {
  if (options.root.empty()) return true;
  // Made like every folder of the simulator: for its owner only.
  fs::path made;
  // Makes each folder on the way, so "a/b" gives a and then a/b. The results of mkdir are not
  // looked at: an existing folder is fine, and a real failure shows when the root is opened below.
  for (const fs::path& part : fs::path(options.root).lexically_normal()) {
    made /= part;
    if (!part.empty() && part != "/" && part != ".") ::mkdir(made.c_str(), 0700);
  }
  rootFd = FileDescriptor(::open(options.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!rootFd.Valid()) {
    *why = "root folder " + options.root + ": " + std::strerror(errno);
    return false;
  }
  std::error_code error;
  rootShown = fs::canonical(options.root, error);
  if (error) rootShown = options.root;
  return true;
}

// Each call starts a new idle wait, so the limit applies to silence and not to the whole request.
// Close, error, timeout and Stop come back alike as 0, which gives callers a single way to end.
ssize_t UploadServer::Impl::Read(int fd, char* buffer, size_t size) {
  if (stopping.load() ||
      cti::WaitFor(fd, POLLIN, stopFd.Get(), options.idleLimit) != cti::Wait::kReady)
    return 0;
  while (true) {
    ssize_t got = ::recv(fd, buffer, size, 0);
    if (got < 0 && errno == EINTR) continue;
    return got < 0 ? 0 : got;
  }
}

bool UploadServer::Impl::SendAll(int fd, const std::string& bytes) {
  return cti::SendAll(fd, bytes, stopFd.Get(), options.idleLimit);
}

void UploadServer::Impl::Hang(int fd) {
  char buffer[4096];
  // What arrives is discarded. Reading on is what lets the peer's close be noticed, and a peer
  // that keeps sending keeps the connection open.
  while (Read(fd, buffer, sizeof buffer) > 0) {
  }
}

UploadScript UploadServer::Impl::NextScript() {
  boundary::MutexLock lock(mutex);
  if (scripts.empty()) return {};
  UploadScript script = scripts.front();
  scripts.pop_front();
  return script;
}

void UploadServer::Impl::Reap() {
  for (auto it = connections.begin(); it != connections.end();) {
    if (it->done) {
      // Joining under the mutex can't deadlock: `done` is set in the thread's last locked section,
      // and after it the thread just notifies and returns.
      it->thread.join();
      it = connections.erase(it);
    } else {
      ++it;
    }
  }
}

void UploadServer::Impl::AcceptLoop() {
  // A cap of 0 would leave the loop waiting for room that can't come, so at least one connection
  // is served.
  const size_t cap = std::max<size_t>(options.maxConnections, 1);
  while (true) {
    {
      // At the cap the next connections wait in the listen backlog.
      boundary::MutexLock lock(mutex);
      // The predicate itself reaps, so the end of any connection both wakes the loop and makes the
      // room it waits for.
      changed.Wait(mutex, [&]() REQUIRES(mutex) {
        Reap();
        return stopping.load() || connections.size() < cap;
      });
      if (stopping.load()) break;
    }
    if (stopping.load() || cti::WaitFor(listenFd.Get(), POLLIN, stopFd.Get(),
                                        std::chrono::milliseconds(-1)) != cti::Wait::kReady)
      break;
    int fd = ::accept4(listenFd.Get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors or memory: a pause instead of a busy loop.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
        cti::WaitFor(-1, 0, stopFd.Get(), std::chrono::milliseconds(100));
      continue;
    }
    boundary::MutexLock lock(mutex);
    // Stop may have come while accept ran; a connection added now would still get a thread
    // although the server is ending.
    if (stopping.load()) {
      ::close(fd);
      break;
    }
    Connection& connection = connections.emplace_back();
    connection.fd = fd;
    try {
      // The thread starts while the lock is held, so the node has its thread before it can be seen
      // from elsewhere. If no thread can be created, this connection is dropped and the loop goes
      // on.
      connection.thread = std::thread([this, c = &connection] { Exchange(*this, c).Run(); });
    } catch (const std::system_error&) {
      ::close(fd);
      connections.pop_back();
    }
  }
}

UploadServer::UploadServer(UploadOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
}

UploadServer::~UploadServer() {
  Stop();
}

bool UploadServer::Start(std::string* error) {
  // A second call while the server is listening changes nothing.
  if (impl_->listenFd.Valid()) return true;
  impl_->stopping = false;
  std::string why;
  impl_->stopFd = cti::MakeWake();
  if (!impl_->stopFd.Valid()) why = std::string("eventfd: ") + std::strerror(errno);
  if (why.empty() && impl_->OpenRoot(&why))
    impl_->listenFd = cti::Listen(impl_->options.address, impl_->options.port, &why);
  // Every failure above leaves listenFd invalid. The other descriptors are given back so that
  // Start can be tried again.
  if (!impl_->listenFd.Valid()) {
    if (error) *error = why;
    impl_->stopFd.Reset();
    impl_->rootFd.Reset();
    return false;
  }
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(impl_->listenFd.Get(), reinterpret_cast<sockaddr*>(&address), &length);
  // The port really bound, which differs from the option when that is 0. It is set before the
  // accept thread starts.
  impl_->port = ntohs(address.sin_port);
  impl_->acceptThread = std::thread([this] { impl_->AcceptLoop(); });
  return true;
}

// Ends the accept thread first, then the connections, and closes the shared descriptors last
// because those threads poll stopFd and work beneath rootFd. It does nothing when the server is
// not listening.
void UploadServer::Stop() {
  if (!impl_->listenFd.Valid()) return;
  {
    boundary::MutexLock lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->changed.NotifyAll();
  cti::Signal(impl_->stopFd.Get());
  if (impl_->acceptThread.joinable()) impl_->acceptThread.join();
  {
    // The accept loop has ended, so the list changes no more; its nodes stay where they are.
    std::list<Impl::Connection> ending;
    {
      boundary::MutexLock lock(impl_->mutex);
      for (Impl::Connection& connection : impl_->connections)
        if (connection.fd >= 0) ::shutdown(connection.fd, SHUT_RDWR);
      // Splicing moves the nodes without changing their addresses. The threads are then joined
      // without the mutex, which each of them needs to finish.
      ending.splice(ending.end(), impl_->connections);
    }
    // Connection threads see the stop event and end.
    for (Impl::Connection& connection : ending)
      if (connection.thread.joinable()) connection.thread.join();
  }
  impl_->listenFd.Reset();
  impl_->stopFd.Reset();
  impl_->rootFd.Reset();
}

const UploadOptions& UploadServer::Options() const {
  return impl_->options;
}

uint16_t UploadServer::Port() const {
  return impl_->port;
}

// Frees the connections held at this moment. A call made while none is held has no effect on a
// later hold.
void UploadServer::ReleaseAcks() {
  {
    boundary::MutexLock lock(impl_->mutex);
    ++impl_->releases;
  }
  impl_->changed.NotifyAll();
}

void UploadServer::Script(UploadScript script, int times) {
  boundary::MutexLock lock(impl_->mutex);
  // Each connection takes one script from the front; once the queue is empty the default script
  // applies.
  for (int i = 0; i < times; ++i) impl_->scripts.push_back(script);
}

std::vector<UploadRecord> UploadServer::Uploads() const {
  boundary::MutexLock lock(impl_->mutex);
  return impl_->uploads;
}

size_t UploadServer::UploadCount() const {
  boundary::MutexLock lock(impl_->mutex);
  return impl_->finished;
}

bool UploadServer::WaitForUploads(size_t count, std::chrono::milliseconds timeout) const {
  boundary::MutexLock lock(impl_->mutex);
  return impl_->changed.WaitFor(impl_->mutex, timeout,
                                [&]() REQUIRES(impl_->mutex) { return impl_->finished >= count; });
}

bool UploadServer::WaitForChunks(size_t count, std::chrono::milliseconds timeout) const {
  boundary::MutexLock lock(impl_->mutex);
  // A single live connection must reach the count; chunks are not added up. With connections at 2
  // and 3 chunks, a count of 3 is met and 4 is not.
  return impl_->changed.WaitFor(impl_->mutex, timeout, [&]() REQUIRES(impl_->mutex) {
    for (const auto& [connection, chunks] : impl_->liveChunks)
      if (chunks >= count) return true;
    return false;
  });
}

}  // namespace sim
