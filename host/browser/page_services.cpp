#include "page_services.h"

#include <iostream>

#include "boundary/controls/host_document.h"
#include "boundary/controls/host_frame.h"
#include "document_printing.h"
#include "frame_window.h"

namespace agentdesk::browser {
namespace {

using namespace boundary;

constexpr size_t kMaxWaitingPrints = 8;
// A document's announcement comes over the DevTools connection, its first call over the bridge:
// the first may still be on its way when the second asks.
constexpr std::chrono::milliseconds kAnnouncementBound{2000};
// Each call on the connection ends within its own bound; this is theirs summed, with room.
constexpr std::chrono::seconds kDetachBound{120};

}  // namespace

BrowserServices::~BrowserServices() {
  Detach();
}

void BrowserServices::Attach(DevToolsClient& client, const PageTargets& targets, bool headless) {
  MutexLock lock(mutex_);
  headless_ = headless;
  client_ = &client;
  targets_ = &targets;
  stopping_ = false;
}

void BrowserServices::Detach() {
  {
    MutexLock lock(mutex_);
    stopping_ = true;
    prints_.clear();
    queued_.NotifyAll();
  }
  if (printer_.joinable()) printer_.join();
  MutexLock lock(mutex_);
  if (!idle_.WaitFor(mutex_, kDetachBound, [this]() REQUIRES(mutex_) { return busy_ == 0; }))
    std::cerr << "agentdesk: a call to the browser did not end in time\n";
  client_ = nullptr;
  targets_ = nullptr;
}

HRESULT BrowserServices::QueryService(const std::string& documentId, const GUID& service,
                                      const IID& iid, void** object) {
  *object = nullptr;
  if (service != SID_HostDocument && service != SID_HostFrame) return E_NOINTERFACE;
  bool shown = false;
  With([&](DevToolsClient&, const PageTargets& targets) {
    shown = targets.WaitForDocument(documentId, kAnnouncementBound).has_value();
  });
  if (!shown) return E_NOINTERFACE;
  ComPtr<IUnknown> offered;
  if (service == SID_HostDocument)
    offered = ComPtr<IUnknown>(MakeObject<HostDocument>(weak_from_this(), documentId));
  else
    offered = ComPtr<IUnknown>(MakeObject<FrameWindow>(weak_from_this(), documentId));
  return offered->QueryInterface(iid, object);
}

bool BrowserServices::QueuePrint(PrintRequest request) {
  MutexLock lock(mutex_);
  if (!client_ || stopping_) return false;
  if (request.preview && headless_) {
    std::cerr << "agentdesk: a print preview needs the browser's windows; this one is headless\n";
    return false;
  }
  if (prints_.size() >= kMaxWaitingPrints) {
    std::cerr << "agentdesk: printing: " << kMaxWaitingPrints
              << " prints wait already; this one is dropped\n";
    return false;
  }
  prints_.push_back(std::move(request));
  queued_.NotifyOne();
  if (!printer_.joinable()) printer_ = std::thread([this] { PrintLoop(); });
  return true;
}

void BrowserServices::PrintLoop() {
  for (;;) {
    PrintRequest request;
    {
      MutexLock lock(mutex_);
      // Waits in steps, so that the wait has a bound and the loop sees a stop.
      while (!stopping_ && prints_.empty())
        queued_.WaitFor(mutex_, std::chrono::seconds(1),
                        [this]() REQUIRES(mutex_) { return stopping_ || !prints_.empty(); });
      if (stopping_) return;
      request = std::move(prints_.front());
      prints_.pop_front();
    }
    With([&](DevToolsClient& client, const PageTargets& targets) {
      std::optional<DocumentPage> page = targets.WaitForDocument(request.documentId, {});
      if (!page) return;  // the document has gone meanwhile: nothing to print
      // Nothing may end the printing thread but a stop.
      try {
        PrintDocument(client, *page, request);
      } catch (const std::exception& error) {
        std::cerr << "agentdesk: printing failed: " << error.what() << "\n";
      }
    });
  }
}

}  // namespace agentdesk::browser
