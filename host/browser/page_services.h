#pragma once
// The hosting browser's services for the controls embedded in its documents, over its DevTools
// connection: printing the document (document_printing.h) and the window that shows it
// (frame_window.h). Made before the browser starts, since the bridge takes it; attached once the
// connection is up and detached before the connection goes. Asked for while detached, or for a
// document the browser does not show, there is no service.
#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <thread>

#include "boundary/apartments/mutex.h"
#include "boundary/apartments/thread_annotations.h"
#include "bridge/host_services.h"
#include "devtools_client.h"
#include "page_targets.h"

namespace agentdesk::browser {

// One print of a document, as the page asked for it.
struct PrintRequest {
  std::string documentId;
  std::string templateUri;  // UTF-8, never empty
  bool preview = false;     // the browser's print preview rather than the default printer
};

class BrowserServices final : public HostServices,
                              public std::enable_shared_from_this<BrowserServices> {
 public:
  BrowserServices() = default;
  ~BrowserServices() override;
  BrowserServices(const BrowserServices&) = delete;
  BrowserServices& operator=(const BrowserServices&) = delete;

  // A headless browser has no preview to show.
  void Attach(DevToolsClient& client, const PageTargets& targets, bool headless);
  // Drops the prints still waiting, waits (bounded) for the calls that use the connection, then
  // lets it go.
  void Detach();

  boundary::HRESULT QueryService(const std::string& documentId, const boundary::GUID& service,
                                 const boundary::IID& iid, void** object) override;

  // Runs `work` with the connection; false when detached.
  template <typename Work>
  bool With(Work&& work) {
    DevToolsClient* client;
    const PageTargets* targets;
    {
      boundary::MutexLock lock(mutex_);
      if (!client_) return false;
      client = client_;
      targets = targets_;
      ++busy_;
    }
    work(*client, *targets);
    boundary::MutexLock lock(mutex_);
    --busy_;
    idle_.NotifyAll();
    return true;
  }

  // Queues a print for the printing thread and returns; false (said on standard error) when too
  // many wait already or the services are detached.
  bool QueuePrint(PrintRequest request);

 private:
  void PrintLoop();

  boundary::Mutex mutex_;
  boundary::ConditionVariable idle_;
  boundary::ConditionVariable queued_;
  DevToolsClient* client_ GUARDED_BY(mutex_) = nullptr;
  const PageTargets* targets_ GUARDED_BY(mutex_) = nullptr;
  int busy_ GUARDED_BY(mutex_) = 0;
  bool headless_ GUARDED_BY(mutex_) = false;
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::deque<PrintRequest> prints_ GUARDED_BY(mutex_);
  std::thread printer_;  // started with the first print; joined by Detach
};

}  // namespace agentdesk::browser
