#include "file_transformer.h"

#include <algorithm>
#include <limits>
#include <system_error>
#include <utility>

#include "running_uploads.h"

namespace sendaro {

using namespace boundary;

struct CFileTransformer::Transfer final : TransferHook {
  Transfer(CFileTransformer& owner, TransferInputs inputs, SocketLayer& sockets)
      : owner(owner), inputs(std::move(inputs)), engine(sockets) {}

  void Fire(const char* status) override { owner.Raise(*this, status); }

  CFileTransformer& owner;  // outlived: the worker holds a reference to the object
  const TransferInputs inputs;
  TransferEngine engine;
  std::atomic<bool> endRaised{false};
  std::atomic<bool> finished{false};
  std::atomic<int> handlers{0};  // this transfer's events running on the page's thread
};

// A reference to the object held by one of its workers, counted apart from the page's.
struct CFileTransformer::Hold {
  explicit Hold(CFileTransformer& owner) : owner(owner), alive(owner.events_.KeepAlive()) {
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

int32_t SentRatio(int32_t sent, int32_t size) {
  if (size <= 0) return 0;
  int64_t ratio = int64_t{sent} * 100 / size;
  return static_cast<int32_t>(std::min<int64_t>(ratio, std::numeric_limits<int32_t>::max()));
}

CFileTransformer::CFileTransformer(FileTransformerEvents& events,
                                   std::chrono::milliseconds stopWait, SocketLayer& sockets)
    : events_(events), stopWait_(stopWait), sockets_(sockets), apartment_(CurrentApartment()) {}

CFileTransformer::~CFileTransformer() {
  // Every worker held a reference until it finished, so these threads have ended or are ending.
  // When the last reference went on a worker (its page had stopped), that thread cannot join
  // itself.
  for (Worker& worker : m_workers) {
    if (worker.thread.get_id() == std::this_thread::get_id())
      worker.thread.detach();
    else if (worker.thread.joinable())
      worker.thread.join();
  }
}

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
      std::make_shared<Transfer>(*this,
                                 TransferInputs{m_sLocalFilePath, m_sRemoteFilePath, m_sServerIp,
                                                m_nServerPort, m_nSendPackSize},
                                 sockets_);
  if (m_last)
    transfer->engine.Seed(m_last->engine.Outcome(), m_last->engine.FileSize(),
                          m_last->engine.BytesSent());
  // The process's exit ends a transfer still running and waits for its worker.
  RunningUploads& running = RunningUploads::Instance();
  uint64_t ticket = running.Enter([weak = std::weak_ptr<Transfer>(transfer)] {
    if (std::shared_ptr<Transfer> ending = weak.lock()) {
      ending->engine.Cancel();
      ending->engine.Abort();
    }
  });
  try {
    std::thread thread(
        [this, transfer, hold = std::make_shared<Hold>(*this), &running, ticket]() mutable {
          Work(std::exchange(transfer, nullptr), std::move(hold));
          running.Leave(ticket);
        });
    m_workers.push_back({transfer, std::move(thread)});
  } catch (const std::system_error&) {
    running.Leave(ticket);
    return 0;
  }
  m_kept = transfer;
  m_last = transfer;
  return 1;
}

void CFileTransformer::Work(const std::shared_ptr<Transfer>& transfer, std::shared_ptr<Hold> hold) {
  Raise(*transfer, "begin");
  try {
    transfer->engine.Run(transfer->inputs, *transfer);
  } catch (...) {
    // No exception leaves the worker; the outcome stands as the last step left it.
  }
  transfer->endRaised = true;
  Raise(*transfer, "end");
  transfer->engine.CloseAll();
  transfer->finished = true;
  // The last reference is let go on the page's thread, where the object lives; nothing of the
  // object may be touched after that.
  ComPtr<IApartment> apartment = apartment_;
  if (apartment) {
    apartment->Wake();
    apartment->PostTask([hold = std::move(hold)] {});
  }
}

void CFileTransformer::PageReleased() {
  for (Worker& worker : m_workers)
    if (!worker.transfer->finished.load()) worker.transfer->engine.Orphan(stopWait_);
}

void CFileTransformer::Raise(Transfer& transfer, const char* status) {
  auto deliver = [&] {
    transfer.handlers.fetch_add(1);
    events_.OnSendFile(status);
    transfer.handlers.fetch_sub(1);
  };
  if (apartment_ && !apartment_->IsApartmentThread())
    apartment_->Call(deliver);  // the page's thread has stopped when this fails
  else
    deliver();
}

bool CFileTransformer::WaitFor(const Transfer& transfer, std::chrono::milliseconds timeout) {
  // The wait serves the worker's event calls, so a worker inside one is not deadlocked.
  return WaitServingCalls([&] { return transfer.finished.load(); }, timeout);
}

int32_t CFileTransformer::CancelSend() {
  if (!m_kept) return 0;
  std::shared_ptr<Transfer> transfer = std::move(m_kept);
  m_kept.reset();
  transfer->engine.Cancel();
  // Called from one of this transfer's own events: its worker waits for this handler to return,
  // so waiting for the worker here could only run out. It stops by itself at its next chunk.
  if (transfer->handlers.load() > 0) return 0;

  // Most of the bound goes to the worker's own way out (the current chunk, and the end byte and
  // reply if the whole file had gone). A worker still blocked after that has its connection shut
  // down, which makes its calls fail at once.
  auto grace = stopWait_ / 10;
  bool ended = WaitFor(*transfer, stopWait_ - grace);
  if (!ended) {
    transfer->engine.Abort();
    ended = WaitFor(*transfer, grace);
  }
  // A worker that not even that ends (a file read that hangs) is left to finish on its own and
  // joined later; it keeps its transfer and the object alive until then.
  if (ended) JoinFinished();
  return 0;
}

void CFileTransformer::JoinFinished() {
  std::erase_if(m_workers, [](Worker& worker) {
    if (!worker.transfer->finished.load()) return false;
    worker.thread.join();
    return true;
  });
}

}  // namespace sendaro
