#pragma once
// The hosting browser's targets and what each gets when it attaches. Pages and frames are set up
// while they wait for us (the bridge's bootstrap script for every new document, before any of
// its own scripts; auto-attach for their own frames and workers) and then let run; every other
// kind is let run and left alone. Keeps which sessions, frames and script contexts exist for the
// automation commands, and notices crashed renderers, dialogs and the last window going.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "boundary/apartments/mutex.h"
#include "boundary/apartments/thread_annotations.h"
#include "devtools_client.h"

namespace agentdesk::browser {

// Where a frame's script runs: its target's session, and the context of its main world there
// (0: the target's own main frame, where a command needs no context).
struct FrameLocation {
  std::string sessionId;
  int64_t contextId = 0;
  bool ownTarget = false;  // the frame is its target's main frame (out of process)
};

// A JavaScript dialog (alert, confirm, prompt) waiting for an answer.
struct OpenDialog {
  std::string sessionId;
  std::string type;
  std::string message;
};

// The page (a window: the top page or a popup) that shows a bridged document, in it or in one of
// its frames.
struct DocumentPage {
  std::string sessionId;
  std::string targetId;
};
// The name attribute of the frames made for controls begins so; such frames are found by name.
constexpr char kControlFramePrefix[] = "agentdesk-frame-";

struct PageTargetHooks {
  std::function<void()> lastWindowClosed;               // no page target is left
  std::function<void(const std::string&)> console;      // a console message of a page or frame
  std::function<void(const OpenDialog&)> dialogOpened;  // a dialog waits for an answer
  // An announced document is gone: its frame was removed or navigated, its window closed or its
  // renderer died. Told once per document, outside the lock.
  std::function<void(const std::string&)> documentEnded;
};

class PageTargets {
 public:
  PageTargets(DevToolsClient& client, std::string bootstrapScript,
              std::vector<std::string> allowedOrigins, PageTargetHooks hooks);

  // One event of the browser, on the client's event thread.
  void Handle(const DevToolsEvent& event) EXCLUDES(mutex_);

  // The session and the target of the first page still open; "" when none is.
  std::string TopSession() const EXCLUDES(mutex_);
  std::string TopTarget() const EXCLUDES(mutex_);
  // Waits, bounded, for a page to be attached and set up.
  bool WaitForPage(std::chrono::milliseconds bound) const EXCLUDES(mutex_);
  // Where the frame named `name` (its name attribute) of the top page runs; "" names the top
  // document itself. nullopt with `error` when there is no such frame.
  std::optional<FrameLocation> FindFrame(const std::string& name, std::string& error)
      EXCLUDES(mutex_);

  // The page showing the bridged document `documentId`, as the document announced itself when its
  // bootstrap ran; waits up to `bound` for the announcement, nullopt when no live document has
  // that id by then.
  std::optional<DocumentPage> WaitForDocument(const std::string& documentId,
                                              std::chrono::milliseconds bound) const
      EXCLUDES(mutex_);
  // The id of the control frame that showed the name `name` when it navigated, "" until one has
  // (frame ids stay as the frame's documents come and go, also from one process to another).
  std::string ControlFrameId(const std::string& name) const EXCLUDES(mutex_);
  // Where the current document of the frame `frameId` runs: the frame's own target when it is
  // out of process, else the target that holds it. nullopt while it has no script context.
  std::optional<FrameLocation> LocateFrame(const std::string& frameId) const EXCLUDES(mutex_);

  // Load events of the top page's documents so far, and waiting for the next one.
  uint64_t Loads() const EXCLUDES(mutex_);
  bool WaitForLoad(uint64_t after, std::chrono::milliseconds bound) const EXCLUDES(mutex_);
  // Renderers of pages or frames that crashed so far, and waiting for the next one.
  uint64_t Crashes() const EXCLUDES(mutex_);
  bool WaitForCrash(uint64_t after, std::chrono::milliseconds bound) const EXCLUDES(mutex_);
  // The dialog waiting for an answer, once one does (bounded).
  std::optional<OpenDialog> WaitForDialog(std::chrono::milliseconds bound) const EXCLUDES(mutex_);

 private:
  struct Session {
    std::string targetId;
    std::string type;
    std::string parentSessionId;
    std::map<std::string, int64_t> contexts;  // frame id -> its main world's context
    bool openedByPage = false;  // a window a page opened, whose first document is checked
  };
  struct AnnouncedDocument {
    std::string sessionId;
    int64_t contextId = 0;
  };

  void Attached(const DevToolsEvent& event) EXCLUDES(mutex_);
  void SetUp(const std::string& sessionId, bool page) EXCLUDES(mutex_);
  void Navigated(const DevToolsEvent& event) EXCLUDES(mutex_);
  void CheckOpenedWindow(const std::string& sessionId, const std::string& url) EXCLUDES(mutex_);
  void Detached(const std::string& sessionId) EXCLUDES(mutex_);
  void Destroyed(const std::string& targetId) EXCLUDES(mutex_);
  void ContextCreated(const DevToolsEvent& event) EXCLUDES(mutex_);
  void ContextDestroyed(const DevToolsEvent& event) EXCLUDES(mutex_);
  void Console(const DevToolsEvent& event) EXCLUDES(mutex_);
  void Announced(const DevToolsEvent& event) EXCLUDES(mutex_);
  void TellEnded(const std::vector<std::string>& documentIds) const EXCLUDES(mutex_);
  // Takes the documents `gone` picks out of the announced ones and gives their ids.
  std::vector<std::string> TakeDocumentsLocked(
      const std::function<bool(const AnnouncedDocument&)>& gone) REQUIRES(mutex_);
  bool BelongsToTop(const std::string& sessionId) const REQUIRES(mutex_);
  std::optional<DocumentPage> PageOf(const std::string& documentId) const REQUIRES(mutex_);

  DevToolsClient& client_;
  const std::string bootstrapScript_;
  const std::vector<std::string> allowedOrigins_;
  const PageTargetHooks hooks_;
  mutable boundary::Mutex mutex_;
  mutable boundary::ConditionVariable changed_;
  std::map<std::string, Session> sessions_ GUARDED_BY(mutex_);  // by session id
  std::vector<std::string> pages_ GUARDED_BY(mutex_);  // page sessions set up, oldest first
  // page target id -> session id
  std::map<std::string, std::string> pageTargets_ GUARDED_BY(mutex_);
  // by the bridge's document id
  std::map<std::string, AnnouncedDocument> documents_ GUARDED_BY(mutex_);
  uint64_t loads_ GUARDED_BY(mutex_) = 0;
  uint64_t crashes_ GUARDED_BY(mutex_) = 0;
  std::optional<OpenDialog> dialog_ GUARDED_BY(mutex_);
  std::map<std::string, std::string> controlFrames_ GUARDED_BY(mutex_);  // name -> frame id
};

}  // namespace agentdesk::browser
