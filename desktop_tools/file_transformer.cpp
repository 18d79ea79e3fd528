#include "file_transformer.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace sendaro {

using namespace boundary;

struct CFileTransformer::Transfer {
  Transfer(TransferInputs inputs, SocketLayer& sockets)
      : inputs(std::move(inputs)), engine(sockets) {}

  const TransferInputs inputs;
  TransferEngine engine;
  std::atomic<bool> endRaised{false};
};

// A reference to the object held by one of its workers, counted apart from the page's.
struct CFileTransformer::Hold {
  explicit Hold(CFileTransformer& owner) : owner(owner), alive(owner.m_events.KeepAlive()) {
    ++owner.m_ownReferences;
  }
  ~Hold() {
    --owner.m_ownReferences;
    alive.Reset();  // may be the last reference: nothing of the object is touched after it
  }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

  CFileTransformer& owner;
  ComPtr<IUnknown> alive;
};

namespace {

// Hands each of a transfer's events to the page's thread and waits until its handlers have run.
class RaiseOnPage final : public TransferHook {
 public:
  RaiseOnPage(WorkerLink& worker, FileTransformerEvents& events)
      : worker_(worker), events_(events) {}

  void Fire(const char* status) override {
    worker_.Raise([&] { events_.Raise(kOnSendFile, status); });  // fails once the page has stopped
  }

 private:
  WorkerLink& worker_;
  FileTransformerEvents& events_;
};

}  // namespace

int32_t SentRatio(int32_t sent, int32_t size) {
  if (size <= 0) return 0;
  int64_t ratio = int64_t{sent} * 100 / size;
  return static_cast<int32_t>(std::min<int64_t>(ratio, std::numeric_limits<int32_t>::max()));
}

CFileTransformer::CFileTransformer(FileTransformerEvents& events,
                                   std::chrono::milliseconds stopWait, SocketLayer& sockets)
    : m_events(events), m_stopWait(stopWait), m_sockets(sockets) {}

void CFileTransformer::PutSendPackSize(int32_t value) {
  m_nSendPackSize = std::max(value, kMinPackSize);
}

int32_t CFileTransformer::GetResult() {
  return m_last ? m_last->engine.Outcome() : 0;
}

int32_t CFileTransformer::GetLocalFileSize() {
  return m_last ? m_last->engine.FileSize() : 0;
}

int32_t CFileTransformer::GetFileDataSent() {
  return m_last ? m_last->engine.BytesSent() : 0;
}

int32_t CFileTransformer::GetSentRatio() {
  return SentRatio(GetFileDataSent(), GetLocalFileSize());
}

int32_t CFileTransformer::Send() {
  JoinFinished();
  // One transfer at a time: until the running one has raised "end" a second one is refused, also
  // after CancelSend has returned without its worker having ended.
  if (m_last && !m_last->endRaised.load()) return 0;
  // The inputs are taken now, so the page may change the properties while the transfer runs.
  auto transfer =
      std::make_shared<Transfer>(TransferInputs{m_sLocalFilePath, m_sRemoteFilePath, m_sServerIp,
                                                m_nServerPort, m_nSendPackSize},
                                 m_sockets);
  if (m_last)
    transfer->engine.Seed(m_last->engine.Outcome(), m_last->engine.FileSize(),
                          m_last->engine.BytesSent());
  PageWorker worker = PageWorker::Start(
      [this, transfer](WorkerLink& link) { Work(*transfer, link); },
      // The worker keeps the object alive, and lets go of it on the page's thread.
      {.after = [hold = std::make_unique<Hold>(*this)] {},
       // The process's exit ends a transfer still running and waits for its worker.
       .endAtExit =
           [weak = std::weak_ptr<Transfer>(transfer)] {
             if (std::shared_ptr<Transfer> ending = weak.lock()) {
               ending->engine.Cancel();
               ending->engine.Abort();
             }
           }});
  if (!worker) return 0;
  m_running.push_back({transfer, std::move(worker)});
  m_kept = transfer;
  m_last = transfer;
  return 1;
}

void CFileTransformer::Work(Transfer& transfer, WorkerLink& worker) {
  RaiseOnPage raise(worker, m_events);
  raise.Fire("begin");
  try {
    transfer.engine.Run(transfer.inputs, raise);
  } catch (...) {
    // No exception leaves the worker; the outcome stands as the last step left it.
  }
  transfer.endRaised = true;
  raise.Fire("end");
  transfer.engine.CloseAll();
}

void CFileTransformer::PageReleased() {
  for (Running& running : m_running)
    if (!running.worker.Finished()) running.transfer->engine.Orphan(m_stopWait);
}

int32_t CFileTransformer::CancelSend() {
  if (!m_kept) return 0;
  std::shared_ptr<Transfer> transfer = std::move(m_kept);
  m_kept.reset();
  transfer->engine.Cancel();
  auto running = std::find_if(m_running.begin(), m_running.end(),
                              [&](const Running& r) { return r.transfer == transfer; });
  if (running == m_running.end()) return 0;  // its worker has finished and been joined
  // Held apart: the waits below serve calls that may start and join other workers.
  std::shared_ptr<WorkerLink> worker = running->worker.Link();
  // Called from one of this transfer's own events: its worker waits for this handler to return,
  // so waiting for the worker here could only run out. It stops by itself at its next chunk.
  if (worker->InEvent()) return 0;

  // Most of the bound goes to the worker's own way out (the current chunk, and the end byte and
  // reply if the whole file had gone). A worker still blocked after that has its connection shut
  // down, which makes its calls fail at once.
  auto grace = m_stopWait / 10;
  bool ended = worker->WaitFinished(m_stopWait - grace);
  if (!ended) {
    transfer->engine.Abort();
    ended = worker->WaitFinished(grace);
  }
  // A worker that not even that ends (a file read that hangs) is left to finish on its own and
  // joined later; it keeps its transfer and the object alive until then.
  if (ended) JoinFinished();
  return 0;
}

void CFileTransformer::JoinFinished() {
  std::erase_if(m_running, [](const Running& running) { return running.worker.Finished(); });
}

}  // namespace sendaro
