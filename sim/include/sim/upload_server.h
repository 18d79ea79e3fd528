#pragma once
// An upload server simulator on loopback: the server side of the file upload protocol. Each
// connection carries one request (FF, then FD-separated fields "filename", path, "data", the hex
// text of the file in chunks each ended by FC, then FE); every FC is answered with one byte, the
// file is stored under the remote path inside the server's root folder once FE has ended the
// request (never before: a request cut short stores nothing), and the reply's fields say
// "result" and "size". Tests script faults per connection and read every request as it came.
// A request whose first three fields are not "filename", a path of at most 4096 bytes and "data",
// or that has a field after the data, gets the failure reply at once and is closed. The file is
// written 0600 beside its target (folders 0700) and renamed into place, through descriptors that
// never follow a link: a link found in the root as a folder of the path refuses the upload.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sim {

struct UploadRecord;

struct UploadOptions {
  std::string address = "127.0.0.50";
  uint16_t port = 0;  // 0: a free port, see UploadServer::Port
  std::string root;   // the folder files are stored in; "" for none (nothing is stored)
  // The request bytes kept per connection for Uploads(); the file itself is always stored whole.
  size_t recordLimit = 1 << 20;
  // false: a finished connection is counted and handed to onUpload, but not kept, and neither its
  // raw request, its data field nor its chunk lengths are gathered (a long-running simulator).
  bool record = true;
  // Called with each finished connection's record, on that connection's thread.
  std::function<void(const UploadRecord&)> onUpload{};
  // A connection that sends nothing for this long is closed, whatever it waits for.
  std::chrono::milliseconds idleLimit = std::chrono::seconds(60);
  // Connections served at once; the next ones wait in the listen backlog until one ends.
  size_t maxConnections = 64;
};

// What the next connections get instead of the normal exchange.
struct UploadScript {
  int ackChunks = -1;         // acknowledge this many chunks, then answer nothing more (-1: all)
  int closeAfterChunks = -1;  // close the connection once this many chunks have arrived
  int holdAckAt = -1;  // before acknowledging this chunk (1 = the first), wait for ReleaseAcks
  char ackByte = 0x06;
  std::string beforeReply = {};  // bytes sent before the reply's FF
  // The reply's (name, value) pairs instead of ("result", "OK" or "ERROR"), ("size", n).
  std::optional<std::vector<std::pair<std::string, std::string>>> pairs = std::nullopt;
  std::optional<std::string> rawReply = std::nullopt;  // exactly these bytes as the reply
  bool closeWithoutReply = false;                      // read the whole request, then close
  // Read the whole request, then send nothing until the peer closes, Stop or the idle limit.
  bool hangAfterRequest = false;
  bool hangAfterReply = false;  // keep the connection open after the reply, on the same terms
};

// One connection's request as it arrived and what the server did with it.
struct UploadRecord {
  std::string raw;                   // the request's bytes, up to UploadOptions::recordLimit
  bool rawTruncated = false;         // more arrived than was kept
  std::vector<std::string> fields;   // the request's fields with the data field's FC bytes removed
  std::string remotePath;            // the "filename" field
  std::vector<size_t> chunkLengths;  // hex characters of each chunk, in order
  size_t chunks = 0;                 // chunks that arrived, also when their lengths are not kept
  int64_t storedBytes = 0;           // decoded bytes of the data field
  bool complete = false;             // FE arrived
  std::string storedAt;              // the file written, "" when nothing was stored
  std::string refusal;               // why nothing was stored, "" when it was
  std::string reply;                 // the bytes the server sent after the request
};

class UploadServer {
 public:
  explicit UploadServer(UploadOptions options = {});
  ~UploadServer();  // stops
  UploadServer(const UploadServer&) = delete;
  UploadServer& operator=(const UploadServer&) = delete;

  // Binds and starts serving; false with a reason on failure.
  bool Start(std::string* error = nullptr);
  // Ends every connection and thread, bounded.
  void Stop();
  const UploadOptions& Options() const;
  uint16_t Port() const;  // the bound port once started

  // The next `times` connections follow `script`; later ones the normal exchange.
  void Script(UploadScript script, int times = 1);

  // Lets every acknowledgement held by holdAckAt go.
  void ReleaseAcks();

  // Finished connections, in the order they ended; a connection still open is not listed, nor
  // any when UploadOptions::record is false.
  std::vector<UploadRecord> Uploads() const;
  // How many connections have ended, whether or not they are kept.
  size_t UploadCount() const;
  // Waits, bounded, until at least `count` connections have ended.
  bool WaitForUploads(size_t count, std::chrono::milliseconds timeout) const;
  // Waits, bounded, until at least `count` chunks of the connection open now have arrived.
  bool WaitForChunks(size_t count, std::chrono::milliseconds timeout) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Where a remote path is stored under `root`, or "" when it is refused (with the reason in
// `why`). A drive prefix "X:" becomes a folder "X", '\' and '/' both separate, "." parts and
// leading separators are dropped; a ".." part, a zero byte or a path with no name is refused.
std::string MapRemotePath(const std::string& root, const std::string& remotePath,
                          std::string* why = nullptr);

// The folders and the file name `remotePath` is stored under, relative to the root, as
// MapRemotePath reads it; empty when refused (with the reason in `why`).
std::vector<std::string> RemotePathParts(const std::string& remotePath, std::string* why = nullptr);

// How OpenBeneath looks a path up: confined by the kernel (openat2, no link, nothing outside `dir`)
// where it can, or always one plain folder at a time with O_NOFOLLOW.
enum class BeneathLookup { kKernelWherePossible, kComponentByComponent };

// Opens names[0]/names[1]/... beneath the open folder `dir` with `flags` (O_CLOEXEC added),
// never through a link; -1 with errno otherwise (ELOOP for a link, EXDEV for a way out).
int OpenBeneath(int dir, const std::vector<std::string>& names, int flags, mode_t mode = 0,
                BeneathLookup lookup = BeneathLookup::kKernelWherePossible);
// Opens the folder `folders` beneath `root`, making what is missing (0700); the same rules.
int MakeFoldersBeneath(int root, const std::vector<std::string>& folders,
                       BeneathLookup lookup = BeneathLookup::kKernelWherePossible);

// `agentdesk sim upload [--address A] [--port P] [--root DIR] [--idle S] [--connections N]`: runs
// until standard input ends or SIGINT/SIGTERM, logging each upload to `log`. Returns the exit code.
int RunUploadSimulator(const std::vector<std::string>& args, std::ostream& log);

}  // namespace sim
