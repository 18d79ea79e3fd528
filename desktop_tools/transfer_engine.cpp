#include "transfer_engine.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <limits>

#include "boundary/values/codepage.h"
#include "hex_text.h"
#include "upload_reply.h"
#include "wire_bytes.h"

namespace sendaro {

namespace {

constexpr int32_t kMaxCount = std::numeric_limits<int32_t>::max();
// How often a wait looks whether the transfer has been orphaned: the sockets' own receive time.
constexpr int kPollSliceMs = SocketLayer::kReceiveSliceMs;

// Sizes and counters are signed 32-bit; a file of 2 GiB or more shows the largest value rather
// than a wrapped one.
int32_t Clamp(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, -1, kMaxCount));
}

// Opened without waiting, and only a regular file or a block device: a pipe or a socket would
// hold the worker in the open or in a read that nothing can end, a character device may never
// end, and a folder opens on Linux but is no file to read.
FILE* OpenLocalFile(const std::string& path) {
  boundary::FileDescriptor fd;
  do {
    fd.Reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  } while (!fd.Valid() && errno == EINTR);
  if (!fd.Valid()) return nullptr;
  struct stat info {};
  int flags = ::fcntl(fd.Get(), F_GETFL);
  if (::fstat(fd.Get(), &info) != 0 || !(S_ISREG(info.st_mode) || S_ISBLK(info.st_mode)) ||
      flags < 0 || ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
    return nullptr;
  FILE* file = ::fdopen(fd.Get(), "rb");
  if (file) fd.Release();  // the stream closes it now
  return file;
}

}  // namespace

TransferEngine::TransferEngine(SocketLayer& sockets) : sockets_(sockets) {}

TransferEngine::~TransferEngine() {
  CloseAll();
}

void TransferEngine::Seed(int32_t outcome, int32_t fileSize, int32_t bytesSent) {
  outcome_ = outcome;
  fileSize_ = fileSize;
  bytesSent_ = bytesSent;
}

void TransferEngine::Trace(const char* format, ...) {
  if (!trace_) return;
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  trace_(text);
}

bool TransferEngine::SendBytes(int fd, const char* data, size_t size) {
  return sockets_.Send(fd, data, size);
}

bool TransferEngine::SendByte(int fd, unsigned char byte) {
  char value = static_cast<char>(byte);
  return sockets_.Send(fd, &value, 1);
}

void TransferEngine::TakeConnection(boundary::FileDescriptor connection) {
  boundary::MutexLock lock(connectionMutex_);
  connection_ = std::move(connection);
  if (aborted_) sockets_.Shutdown(connection_.Get());
}

void TransferEngine::CloseConnection() {
  boundary::FileDescriptor closing;
  {
    boundary::MutexLock lock(connectionMutex_);
    closing = std::move(connection_);
  }
  // Closed here, outside the lock.
}

void TransferEngine::Abort() {
  boundary::MutexLock lock(connectionMutex_);
  aborted_ = true;
  if (connection_.Valid()) sockets_.Shutdown(connection_.Get());
}

void TransferEngine::Orphan(std::chrono::milliseconds bound) {
  orphanBoundMs_ = bound.count();
  orphaned_ = true;
}

int TransferEngine::NextSlice(Deadline& deadline) {
  using namespace std::chrono;
  int slice = kPollSliceMs;
  if (orphaned_.load()) {
    auto now = steady_clock::now();
    if (!deadline) deadline = now + milliseconds(orphanBoundMs_.load());
    if (now >= *deadline) return 0;
    slice = static_cast<int>(
        std::min<int64_t>(slice, duration_cast<milliseconds>(*deadline - now).count() + 1));
  }
  return slice;
}

bool TransferEngine::AwaitInput(int fd, Deadline& deadline) {
  while (true) {
    int slice = NextSlice(deadline);
    if (slice == 0) return false;
    if (sockets_.WaitReadable(fd, slice)) return true;
  }
}

ssize_t TransferEngine::ReceiveInTime(int fd, char* buffer, size_t size, Deadline& deadline) {
  while (true) {
    int slice = NextSlice(deadline);
    if (slice == 0) return SocketLayer::kTimedOut;
    ssize_t got = sockets_.ReceiveWithin(fd, buffer, size, slice);
    if (got != SocketLayer::kTimedOut) return got;
  }
}

void TransferEngine::CloseFile() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

void TransferEngine::CloseAll() {
  CloseFile();
  CloseConnection();
}

int TransferEngine::Run(const TransferInputs& inputs, TransferHook& hook) {
  outcome_ = kTransferOk;
  CloseFile();

  Trace("open file:<%s>\n", inputs.localPath.c_str());
  file_ = OpenLocalFile(boundary::AnsiToSystem(inputs.localPath));
  if (!file_) {
    Trace("open file <%s> failed.\n", inputs.localPath.c_str());
    outcome_ = kOpenFailed;
    return -1;
  }
  fseeko(file_, 0, SEEK_END);
  fileSize_ = Clamp(ftello(file_));
  fseeko(file_, 0, SEEK_SET);
  Trace("filesize:<%d>\n", fileSize_.load());

  CloseConnection();
  boundary::FileDescriptor connection(sockets_.Open());
  if (!connection.Valid()) {
    outcome_ = kNoSocket;
    return -1;
  }
  // Only this worker closes it, so the number stays its own until then.
  int fd = connection.Get();
  TakeConnection(std::move(connection));
  uint16_t port = static_cast<uint16_t>(inputs.serverPort);
  Trace("connect server:ip<%s> port<%d>\n", inputs.serverIp.c_str(), port);
  if (sockets_.Connect(fd, ::inet_addr(inputs.serverIp.c_str()), htons(port)) != 0) {
    outcome_ = kConnectFailed;
    return -1;
  }

  Trace("send:PF_START\n");
  // The header goes out in one send: small sends one after another would each wait for the
  // server's delayed acknowledgement of the one before.
  std::string header;
  header += static_cast<char>(kPfStart);
  header += "filename";
  header += static_cast<char>(kPfSep);
  header += inputs.remotePath;
  header += static_cast<char>(kPfSep);
  header += "data";
  header += static_cast<char>(kPfSep);
  if (!SendBytes(fd, header.data(), header.size())) {
    outcome_ = kSendFailed;
    return -1;
  }

  Trace("send:content\n");
  DataEnd dataEnd =
      SendChunks(fd, static_cast<size_t>(std::max<int32_t>(inputs.chunkSize, 1)), hook);
  if (dataEnd == DataEnd::Cancelled || dataEnd == DataEnd::GivenUp) {
    // The format has no length: an FE now would pass the shortened file off as the whole one.
    if (dataEnd == DataEnd::Cancelled) outcome_ = kSendFailed;
    CloseConnection();
    return -1;
  }

  Trace("send:PF_END\n");
  if (!SendByte(fd, kPfEnd)) {
    Trace("send:PF_END Error:%d\n", sockets_.LastError());
    outcome_ = kSendFailed;
    return -1;
  }
  Trace("send:Fire:sendfileend.\n");
  hook.Fire("sendfileend");

  Trace("send:RecvPacket.\n");
  int returned = -1;
  switch (ReadReply(fd)) {
    case Reply::None: outcome_ = kNoReply; break;
    case Reply::Refused: outcome_ = kRefused; break;
    case Reply::Accepted: returned = 0; break;  // the outcome keeps what the chunks left: 0 or -5
  }
  Trace("send:RecvPacket end Result<%d>.\n", outcome_.load());
  CloseConnection();
  return returned;
}

TransferEngine::Piece TransferEngine::ReadPiece(size_t want) {
  size_t got = std::fread(chunk_.get(), 1, want, file_);
  HexEncodeTo(chunk_.get(), got, text_.get());
  // A short read: the end of the file or an error.
  return {got, got < want};
}

TransferEngine::DataEnd TransferEngine::SendChunks(int fd, size_t chunkSize, TransferHook& hook) {
  int32_t step = fileSize_.load() / 100;
  if (step <= 0) step = 100;
  int32_t reported = -1;
  const size_t piece = std::min(chunkSize, kPieceBytes);
  chunk_.reset(new unsigned char[piece]);
  text_.reset(new char[2 * piece + 1]);
  bytesSent_ = 0;
  hook.Fire("sendfilebegin");

  // Each chunk's first piece is read and encoded while the acknowledgement of the chunk before
  // it is awaited; the wire still carries one chunk at a time.
  Piece next = ReadPiece(piece);
  while (true) {
    // A cancel that comes once the whole file has gone still lets the message end.
    if (Cancelled()) return next.got == 0 ? DataEnd::Sent : DataEnd::Cancelled;
    // No byte: the end of the file, or a read that fails without reaching it, which would
    // otherwise be tried again without end.
    if (next.got == 0) return DataEnd::Sent;
    size_t taken = 0;
    bool sendFailed = false;
    bool checkSent = false;
    for (Piece current = next; current.got > 0;
         current = ReadPiece(std::min(chunkSize - taken, piece))) {
      taken += current.got;
      bytesSent_ = Clamp(int64_t{bytesSent_.load()} + static_cast<int64_t>(current.got));
      size_t length = 2 * current.got;
      Trace("send:size<%d>\n", static_cast<int>(length));
      // The chunk's last text and its FC share one send, for the same reason as the header.
      bool last = taken == chunkSize || current.shortRead;
      if (last) {
        Trace("send chk.\n");
        text_[length] = static_cast<char>(kPfChk);
      }
      if (!SendBytes(fd, text_.get(), length + (last ? 1 : 0))) {
        Trace("send:size<%d> error:%d\n", static_cast<int>(length), sockets_.LastError());
        sendFailed = true;
        break;
      }
      checkSent = last;
      if (last) break;
    }

    if (int32_t count = bytesSent_.load() / step; count > reported) {
      reported = count;
      hook.Fire("sendfile");
    }
    if (sendFailed) {
      outcome_ = kSendFailed;
      return DataEnd::Failed;
    }
    if (!checkSent) {
      // The file ended just at a piece's end inside a chunk.
      Trace("send chk.\n");
      if (!SendByte(fd, kPfChk)) {
        Trace("send chk error.[%d]\n", sockets_.LastError());
        outcome_ = kSendFailed;
        return DataEnd::Failed;
      }
    }
    next = ReadPiece(piece);
    Trace("recv chk.\n");
    Deadline deadline;
    char ack;
    ssize_t got = ReceiveInTime(fd, &ack, 1, deadline);
    if (got == SocketLayer::kTimedOut) {
      Trace("recv chk error.[%d]\n", ETIMEDOUT);
      outcome_ = kSendFailed;
      return DataEnd::GivenUp;
    }
    // A server that closed here answers 0 bytes, which is no failure yet.
    if (got < 0) {
      Trace("recv chk error.[%d]\n", sockets_.LastError());
      outcome_ = kSendFailed;
      return DataEnd::Failed;
    }
    Trace("recv chk done.\n");
  }
}

TransferEngine::Reply TransferEngine::ReadReply(int fd) {
  UploadReply reply;
  char buffer[4096];
  Deadline deadline;  // for the whole reply, so a trickle cannot stretch it
  while (!reply.Complete() && !reply.Failed()) {
    if (!AwaitInput(fd, deadline)) return Reply::None;
    ssize_t got = sockets_.Receive(fd, buffer, sizeof buffer);
    if (got <= 0) return Reply::None;
    reply.Feed(buffer, static_cast<size_t>(got));
  }
  if (reply.Failed()) return Reply::None;
  const std::string* result = reply.Find("result");
  return result && *result == "OK" ? Reply::Accepted : Reply::Refused;
}

}  // namespace sendaro
