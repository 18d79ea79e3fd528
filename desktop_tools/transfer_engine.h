#pragma once
// One file upload over one TCP connection: the request of hex-text chunks, each acknowledged by
// the server, then the server's reply. Runs on a worker thread; the numbers and the cancel flag
// are read and written from the page's thread meanwhile.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "boundary/apartments/mutex.h"
#include "boundary/files/file_descriptor.h"
#include "socket_layer.h"

namespace sendaro {

// Outcome codes, as the page reads them in Result.
constexpr int32_t kTransferOk = 0;
constexpr int32_t kOpenFailed = -2;
constexpr int32_t kNoSocket = -3;
constexpr int32_t kConnectFailed = -4;
constexpr int32_t kSendFailed = -5;
constexpr int32_t kRefused = -6;
constexpr int32_t kNoReply = -7;

struct TransferInputs {
  std::string localPath;   // ANSI code page
  std::string remotePath;  // sent as "filename"
  std::string serverIp;    // dotted IPv4, no name lookup
  int32_t serverPort = 0;  // its low 16 bits are used
  int32_t chunkSize = 512;
};

// The events a transfer raises on its way: "sendfilebegin", "sendfile", "sendfileend".
class TransferHook {
 public:
  virtual void Fire(const char* status) = 0;

 protected:
  ~TransferHook() = default;
};

// Receives the transfer's diagnostic texts. The library sets none: the texts are then not even
// formatted.
using TraceHook = std::function<void(const std::string& text)>;

class TransferEngine {
 public:
  // File bytes read, encoded and sent at a time: a larger chunk goes out in pieces of this size,
  // the same bytes on the wire with bounded memory.
  static constexpr size_t kPieceBytes = 1 << 16;

  explicit TransferEngine(SocketLayer& sockets = SocketLayer::System());
  ~TransferEngine();
  TransferEngine(const TransferEngine&) = delete;
  TransferEngine& operator=(const TransferEngine&) = delete;

  // The transfer; 0 when the server accepted the file, -1 otherwise (Outcome tells why).
  int Run(const TransferInputs& inputs, TransferHook& hook);
  // Closes the file and the connection if either is still open.
  void CloseAll();

  // From any thread.
  void Cancel() { cancel_.store(1); }
  bool Cancelled() const { return cancel_.load() != 0; }
  // Shuts the connection down, now and if one is made later, so that a blocked call returns.
  void Abort() EXCLUDES(connectionMutex_);
  // No one can cancel the transfer any more: from now on a wait for an acknowledgement or for the
  // reply that lasts longer than `bound` ends the transfer as that step's failure.
  void Orphan(std::chrono::milliseconds bound);
  int32_t Outcome() const { return outcome_.load(); }
  int32_t FileSize() const { return fileSize_.load(); }
  int32_t BytesSent() const { return bytesSent_.load(); }

  // The numbers a new engine shows until its transfer sets them.
  void Seed(int32_t outcome, int32_t fileSize, int32_t bytesSent);
  void SetTraceHook(TraceHook hook) { trace_ = std::move(hook); }

 private:
  void Trace(const char* format, ...) __attribute__((format(printf, 2, 3)));
  bool SendBytes(int fd, const char* data, size_t size);
  bool SendByte(int fd, unsigned char byte);
  // How the data phase ended: all of the file went, a step failed (the outcome says which; the
  // message is still ended), the cancel came before the end of the file, or an orphaned wait ran
  // out (neither of these two may end the message).
  enum class DataEnd { Sent, Failed, Cancelled, GivenUp };
  DataEnd SendChunks(int fd, size_t chunkSize, TransferHook& hook);
  // Up to `want` file bytes read into the chunk buffer and encoded into the text buffer.
  struct Piece {
    size_t got = 0;
    bool shortRead = false;
  };
  Piece ReadPiece(size_t want);
  enum class Reply { None, Accepted, Refused };
  Reply ReadReply(int fd);
  using Deadline = std::optional<std::chrono::steady_clock::time_point>;
  // The next wait's length, shortened once orphaned to what is left of its bound; 0 once that
  // has passed.
  int NextSlice(Deadline& deadline);
  // Waits until a receive on `fd` would not block; false when the transfer is orphaned and the
  // wait has lasted the orphan bound since it began or since the orphaning, whichever was later.
  bool AwaitInput(int fd, Deadline& deadline);
  // A receive that gives up (SocketLayer::kTimedOut) only once orphaned and past the bound.
  ssize_t ReceiveInTime(int fd, char* buffer, size_t size, Deadline& deadline);
  void TakeConnection(boundary::FileDescriptor connection) EXCLUDES(connectionMutex_);
  void CloseConnection() EXCLUDES(connectionMutex_);
  void CloseFile();

  SocketLayer& sockets_;
  TraceHook trace_;
  std::atomic<int32_t> cancel_{0};
  std::atomic<bool> orphaned_{false};
  std::atomic<int64_t> orphanBoundMs_{0};
  std::atomic<int32_t> outcome_{0};
  std::atomic<int32_t> fileSize_{0};
  std::atomic<int32_t> bytesSent_{0};
  FILE* file_ = nullptr;
  std::unique_ptr<unsigned char[]> chunk_;
  std::unique_ptr<char[]> text_;
  // The connection is guarded only so that Abort never reaches a descriptor already closed; the
  // worker uses it unlocked, as only the worker closes it.
  boundary::Mutex connectionMutex_;
  boundary::FileDescriptor connection_ GUARDED_BY(connectionMutex_);
  bool aborted_ GUARDED_BY(connectionMutex_) = false;
};

}  // namespace sendaro
