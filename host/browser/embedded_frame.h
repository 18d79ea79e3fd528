#pragma once
// The embedded browser of a control on a bridged document: an iframe that the host page places
// over the control's element, driven over the DevTools protocol in the iframe's own execution
// context, whether its document runs in the host page's process or in one of its own.
//
// Objects handed to the inner page become script objects there. Their members are synchronous:
// a call pauses the inner page's script at a `debugger` statement of ours with the request as
// the paused function's `this`; the pause is served on the control's page thread and the answer
// written into the paused frame before it resumes. The inner page thus needs no bridge, no token
// and no network of its own, and a page of another origin gets only what it is handed.
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "boundary/apartments/mutex.h"
#include "bridge/control_frames.h"
#include "devtools_client.h"
#include "page_targets.h"

namespace agentdesk::browser {

class FrameCore;

class FrameDirectory final : public ControlFrameFactory {
 public:
  FrameDirectory();
  ~FrameDirectory() override;  // Detach
  FrameDirectory(const FrameDirectory&) = delete;
  FrameDirectory& operator=(const FrameDirectory&) = delete;

  // Once the browser runs. Before, and after Detach, frames hold no document. Detach comes after
  // every document has closed (so no frame waits on the browser) and before the client goes.
  void Attach(DevToolsClient& client, PageTargets& targets);
  void Detach();

  // One event of the browser, on the client's event thread.
  void Handle(const DevToolsEvent& event);
  // The debugger's events, on the pipe's reader thread: true when taken (never blocks). A pause
  // of ours is served; any other pause runs on at once.
  bool TakePause(const DevToolsEvent& event);

  boundary::ComPtr<boundary::IEmbeddedBrowser> MakeFrame(std::weak_ptr<DocumentSession> document,
                                                         int64_t objectId) override;

  // For the frames.
  struct Browser {
    DevToolsClient* client = nullptr;
    PageTargets* targets = nullptr;
  };
  Browser Current();
  void Forget(const std::string& token);
  // Whether the session has the debugger on (for the pauses of our script objects), and that it
  // has it now.
  bool Debugged(const std::string& sessionId);
  void MarkDebugged(const std::string& sessionId);

 private:
  struct Pause {
    std::string sessionId;
    std::string callFrameId;
    std::string request;
  };
  void Serve();
  void Answer(const Pause& pause, const std::string& answer);

  boundary::Mutex mutex_;
  boundary::ConditionVariable wake_;
  Browser browser_ GUARDED_BY(mutex_);
  std::map<std::string, std::weak_ptr<FrameCore>> frames_ GUARDED_BY(mutex_);  // by token
  std::map<std::string, bool> debugged_ GUARDED_BY(mutex_);  // sessions with the debugger on
  std::deque<Pause> pauses_ GUARDED_BY(mutex_);
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::thread server_;  // last: it runs Serve
};

}  // namespace agentdesk::browser
