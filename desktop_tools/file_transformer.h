#pragma once
// The file transfer client: the page sets the file and server, calls Send, and follows a worker
// thread's upload through OnSendFile events and the progress numbers.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "boundary/apartments/page_worker.h"
#include "boundary/objects/binding.h"
#include "boundary/objects/event_declaration.h"
#include "transfer_engine.h"

namespace sendaro {

using boundary::NarrowText;

// FileTransformer's event (_IFileTransformerEvents), declared once.
inline constexpr boundary::EventDeclaration<std::string> kOnSendFile{"OnSendFile", 1, {"status"}};

// What the transformer needs of the object around it: where its events go (Raise, on the page's
// thread only).
class FileTransformerEvents : public boundary::EventRaiser {
 public:
  // A reference that keeps the object alive while a worker uses it.
  virtual boundary::ComPtr<boundary::IUnknown> KeepAlive() = 0;

 protected:
  ~FileTransformerEvents() = default;
};

class CFileTransformer {
 public:
  static constexpr int32_t kDefaultPackSize = 512;
  static constexpr int32_t kMinPackSize = 256;
  // The bound on CancelSend's wait, and on each wait of a transfer the page has let go of.
  static constexpr std::chrono::milliseconds kStopWait{30000};

  // Made on the page's thread, whose apartment receives the events.
  explicit CFileTransformer(FileTransformerEvents& events,
                            std::chrono::milliseconds stopWait = kStopWait,
                            SocketLayer& sockets = SocketLayer::System());
  CFileTransformer(const CFileTransformer&) = delete;
  CFileTransformer& operator=(const CFileTransformer&) = delete;

  // IFileTransformer
  std::string GetLocalFilePath() { return m_sLocalFilePath; }
  void PutLocalFilePath(NarrowText value) { m_sLocalFilePath = value.value_or(""); }
  std::string GetRemoteFilePath() { return m_sRemoteFilePath; }
  void PutRemoteFilePath(NarrowText value) { m_sRemoteFilePath = value.value_or(""); }
  std::string GetServerIp() { return m_sServerIp; }
  void PutServerIp(NarrowText value) { m_sServerIp = value.value_or(""); }
  int32_t GetServerPort() { return m_nServerPort; }
  void PutServerPort(int32_t value) { m_nServerPort = value; }
  int32_t GetSendPackSize() { return m_nSendPackSize; }
  void PutSendPackSize(int32_t value);
  int32_t GetResult();
  int32_t GetLocalFileSize();
  int32_t GetFileDataSent();
  int32_t GetSentRatio();
  int32_t Send();
  int32_t CancelSend();

  // References to the object that its own workers hold; the rest are the page's.
  int32_t OwnReferences() const { return m_ownReferences.load(); }
  // On the page's thread, once it holds no reference: nothing can cancel the running transfer
  // now, so from here on each of its waits for the server is bounded.
  void PageReleased();

 private:
  struct Transfer;
  struct Hold;
  struct Running {
    std::shared_ptr<Transfer> transfer;
    boundary::PageWorker worker;
  };

  void Work(Transfer& transfer, boundary::WorkerLink& worker);
  // Joins the workers of transfers that have finished.
  void JoinFinished();

  FileTransformerEvents& m_events;
  std::chrono::milliseconds m_stopWait;
  SocketLayer& m_sockets;

  std::string m_sLocalFilePath;
  std::string m_sRemoteFilePath;
  std::string m_sServerIp;
  int32_t m_nServerPort = 0;
  int32_t m_nSendPackSize = kDefaultPackSize;

  // Each Send gets a transfer of its own (engine, file, connection, counters). `m_kept` is the
  // one whose worker CancelSend stops; `m_last` is the one whose numbers the page reads, and the
  // only one that may still be running: CancelSend forgets `m_kept` before that worker has ended.
  std::shared_ptr<Transfer> m_kept;
  std::shared_ptr<Transfer> m_last;
  // Joined once finished, also those CancelSend gave up waiting for; each holds a reference to
  // the object until it has finished, so whatever is left here when the object goes has finished.
  std::vector<Running> m_running;
  std::atomic<int32_t> m_ownReferences{0};
};

// Whole percent of `size` that `sent` is, without overflow; 0 for no size.
int32_t SentRatio(int32_t sent, int32_t size);

}  // namespace sendaro
