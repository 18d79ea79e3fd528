/*
 * Keeps a model of the browser's pages, frames and documents, built from DevTools events, and
 * answers queries and bounded waits from it. Handle feeds the events in: a target gets a session
 * record, is set up with the bootstrap script, and its documents then announce themselves and are
 * tied to a session and script context. The shared state is guarded by mutex_, and waiting callers
 * wake through changed_. Commands and hooks run with the lock released, so code that resumes after
 * a command looks its session up again.
 */
#include "page_targets.h"

#include <algorithm>
#include <iostream>

#include "web_origin.h"

namespace agentdesk::browser {
namespace {

using nlohmann::json;

// Counted in bytes, over the whole joined message rather than per argument.
constexpr size_t kMaxConsoleText = 4096;
// Limits both the recursion into a frame tree and the climb from a frame's session to its page, so
// neither can run on without end.
constexpr int kMaxFrameDepth = 32;
// Once this many documents are live, further announcements are ignored until some end.
constexpr size_t kMaxDocuments = 4096;
constexpr size_t kDocumentIdSize = 32;  // the SDK's: 16 random bytes in hex
// Each document's bootstrap calls it once with the bridge's id of the document and removes it
// before any script of the page runs, so the host learns which target and frame shows which
// document.
constexpr char kAnnounceBinding[] = "agentdeskAnnounceDocument";
constexpr size_t kMaxControlFrames = 256;

// The id of the frame named `name` in a Page.getFrameTree result, and whether it is the root.
std::optional<std::pair<std::string, bool>> FrameNamed(const json& node, const std::string& name,
                                                       int depth) {
  // Searches depth first and takes the first match. Depth 0 is the root, so a match there gives
  // true and a match in a child gives false.
  if (!node.is_object() || depth > kMaxFrameDepth) return std::nullopt;
  auto frame = node.find("frame");
  if (frame != node.end() && frame->is_object() && Text(*frame, "name") == name)
    return std::make_pair(Text(*frame, "id"), depth == 0);
  auto children = node.find("childFrames");
  if (children == node.end() || !children->is_array()) return std::nullopt;
  for (const json& child : *children)
    if (auto found = FrameNamed(child, name, depth + 1)) return found;
  return std::nullopt;
}

// The bridge goes only to documents loaded over http or https. The first about:blank document
// of a new frame or window, and srcdoc, data: and blob: documents, inherit an allowed origin
// without being one of its pages; the first of these would also be replaced at once.
std::string GuardedBootstrap(const std::string& bootstrap) {
  // The argument is evaluated before the outer function's body, so the binding is taken and
  // deleted in every document the script runs in, even where the protocol test then skips the
  // bootstrap. The bootstrap sees it as agentdeskAnnounce, or null if it was not there. The
  // newline after the bootstrap keeps a closing line comment in it from swallowing the brace.
  return std::string("(function (agentdeskAnnounce) {\n") +
         "if (location.protocol === 'http:' || location.protocol === 'https:') {\n" + bootstrap +
         "\n}\n})((function () {\nconst announce = globalThis." + kAnnounceBinding +
         ";\ndelete globalThis." + kAnnounceBinding +
         ";\nreturn typeof announce === 'function' ? announce : null;\n})());\n";
}

}  // namespace

// The client is held by reference and must outlive this object. The origins are later compared as
// exact strings with what OriginOf returns.
PageTargets::PageTargets(DevToolsClient& client, std::string bootstrapScript,
                         std::vector<std::string> allowedOrigins, PageTargetHooks hooks)
    : client_(client),
      bootstrapScript_(GuardedBootstrap(bootstrapScript)),
      allowedOrigins_(std::move(allowedOrigins)),
      hooks_(std::move(hooks)) {}

// Events not named here are ignored. A call can block for some time, since attaching a page or
// frame waits for the replies to its set-up commands.
void PageTargets::Handle(const DevToolsEvent& event) {
  const std::string& method = event.method;
  if (method == "Target.attachedToTarget") {
    Attached(event);
  } else if (method == "Target.detachedFromTarget") {
    Detached(Text(event.params, "sessionId"));
  } else if (method == "Target.targetDestroyed") {
    Destroyed(Text(event.params, "targetId"));
  } else if (method == "Runtime.executionContextCreated") {
    ContextCreated(event);
  } else if (method == "Runtime.executionContextDestroyed" ||
             method == "Runtime.executionContextsCleared") {
    ContextDestroyed(event);
  } else if (method == "Runtime.bindingCalled") {
    Announced(event);
  } else if (method == "Runtime.consoleAPICalled") {
    Console(event);
  } else if (method == "Page.frameNavigated") {
    Navigated(event);
  } else if (method == "Page.frameDetached" && Text(event.params, "reason") != "swap") {
    // A frame swapped to another process keeps its id.
    boundary::MutexLock lock(mutex_);
    // The event carries only the frame's id, so the entry is found by value. Removing it lets a
    // later frame register under the same name.
    std::erase_if(controlFrames_,
                  [&](const auto& entry) { return entry.second == Text(event.params, "frameId"); });
  } else if (method == "Page.loadEventFired") {
    boundary::MutexLock lock(mutex_);
    // Only loads of the first open page count; a load in a popup or in a frame's own session
    // leaves the number as it is.
    if (!pages_.empty() && event.sessionId == pages_.front()) ++loads_;
    changed_.NotifyAll();
  } else if (method == "Inspector.targetCrashed") {
    std::cerr << "agentdesk: the renderer of a page or frame crashed\n";
    boundary::MutexLock lock(mutex_);
    ++crashes_;
    changed_.NotifyAll();
  } else if (method == "Page.javascriptDialogOpening") {
    // The local copy lets the hook run after the lock is released, by which time WaitForDialog can
    // already see the dialog.
    OpenDialog dialog{event.sessionId, Text(event.params, "type"), Text(event.params, "message")};
    {
      boundary::MutexLock lock(mutex_);
      dialog_ = dialog;
      changed_.NotifyAll();
    }
    if (hooks_.dialogOpened) hooks_.dialogOpened(dialog);
  } else if (method == "Page.javascriptDialogClosed") {
    boundary::MutexLock lock(mutex_);
    // A closing event from one session must not clear a dialog that another session has opened
    // since.
    if (dialog_ && dialog_->sessionId == event.sessionId) dialog_.reset();
  }
}

// The order matters: the session is recorded before set-up, so that events and failures during it
// find the record, and a page is listed only afterwards, so that WaitForPage does not report a
// page whose set-up is still under way.
void PageTargets::Attached(const DevToolsEvent& event) {
  std::string sessionId = Text(event.params, "sessionId");
  auto info = event.params.find("targetInfo");
  if (sessionId.empty() || info == event.params.end() || !info->is_object()) return;
  std::string type = Text(*info, "type");
  if (type != "page" && type != "iframe") {
    // Workers and the browser's own pages: let them run, and stop hearing of them.
    client_.Send("Runtime.runIfWaitingForDebugger", json::object(), sessionId);
    // Sent on the session that reported the target, since that is the one attached to it.
    client_.Send("Target.detachFromTarget", {{"sessionId", sessionId}}, event.sessionId);
    return;
  }
  std::string targetId = Text(*info, "targetId");
  {
    boundary::MutexLock lock(mutex_);
    // The reporting session is stored as the parent; PageOf and BelongsToTop climb these links.
    // Only a page with an opener is marked as opened by a page.
    sessions_[sessionId] = Session{
        targetId, type, event.sessionId, {}, type == "page" && !Text(*info, "openerId").empty()};
  }
  SetUp(sessionId, type == "page");
  if (type != "page") return;
  bool opened = false;
  {
    boundary::MutexLock lock(mutex_);
    // The lock was free during set-up, so the session may have gone; listing it now would leave a
    // page that no later event removes.
    if (auto session = sessions_.find(sessionId); session != sessions_.end()) {
      pages_.push_back(sessionId);
      pageTargets_[targetId] = sessionId;
      opened = session->second.openedByPage;
    }
    changed_.NotifyAll();
  }
  if (opened) {
    // The window may have navigated before its events were enabled, so its present address is
    // asked for instead of relying on Navigated.
    DevToolsReply shown = client_.Call(
        "Runtime.evaluate", {{"expression", "location.href"}, {"returnByValue", true}}, sessionId);
    if (shown.ok)
      CheckOpenedWindow(sessionId, shown.result.value("result", json::object()).value("value", ""));
  }
}

// Sends all the commands first and collects the replies afterwards, which costs about one round
// trip instead of six and keeps the target paused no longer than needed.
void PageTargets::SetUp(const std::string& sessionId, bool page) {
  const json autoAttach{{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}};
  // One session's commands run in the order sent, so the target is let go only after the script
  // is in place for its first document.
  std::vector<std::pair<const char*, PendingReply>> replies;
  replies.emplace_back("Page.enable", client_.Send("Page.enable", json::object(), sessionId));
  replies.emplace_back("Runtime.enable", client_.Send("Runtime.enable", json::object(), sessionId));
  // The script picks this binding up when it runs, so both must be in place before the target
  // resumes.
  replies.emplace_back("the document binding",
                       client_.Send("Runtime.addBinding", {{"name", kAnnounceBinding}}, sessionId));
  replies.emplace_back("the bootstrap script",
                       client_.Send("Page.addScriptToEvaluateOnNewDocument",
                                    {{"source", bootstrapScript_}}, sessionId));
  // Set on this session too, so that nested frames and workers in turn arrive at Attached, paused,
  // with this session as their parent.
  replies.emplace_back("auto-attach", client_.Send("Target.setAutoAttach", autoAttach, sessionId));
  replies.emplace_back("resuming",
                       client_.Send("Runtime.runIfWaitingForDebugger", json::object(), sessionId));
  for (auto& [what, reply] : replies) {
    // The bound applies to each reply, so the worst case is six times as long. The lock is taken
    // only after the wait, so other threads can go on reading the state meanwhile.
    DevToolsReply result = reply.Wait(kDefaultCommandBound);
    boundary::MutexLock lock(mutex_);
    // A frame that went away meanwhile fails its commands; that is no fault.
    if (!result.ok && sessions_.count(sessionId))
      std::cerr << "agentdesk: setting up a " << (page ? "page" : "frame") << " (" << what
                << ") failed: " << result.error << "\n";
  }
}

// A window that a page opens shares that page's renderer, which cannot wait for us: its first
// document may come up before the bootstrap is in place. One of an allowed origin that came up
// without the bridge is loaded again, now with it. Looked at once set up, and at its first
// navigation if it showed its initial about:blank then.
void PageTargets::Navigated(const DevToolsEvent& event) {
  auto frame = event.params.find("frame");
  if (frame == event.params.end() || !frame->is_object()) return;
  if (std::string name = Text(*frame, "name"); name.starts_with(kControlFramePrefix)) {
    boundary::MutexLock lock(mutex_);
    // An existing name keeps its first frame id, since emplace does not overwrite; the entry goes
    // when that frame is detached. When the table is full, new names are dropped and known ones
    // stay.
    if (controlFrames_.size() < kMaxControlFrames) controlFrames_.emplace(name, Text(*frame, "id"));
  }
  // A frame with a parent is not the window's own document and says nothing about which origin the
  // window opened.
  if (frame->contains("parentId")) return;
  CheckOpenedWindow(event.sessionId, Text(*frame, "url"));
}

void PageTargets::CheckOpenedWindow(const std::string& sessionId, const std::string& url) {
  {
    boundary::MutexLock lock(mutex_);
    auto session = sessions_.find(sessionId);
    // The mark makes this a one-time check: it is cleared at the first address that has an origin,
    // so the reload below cannot set off another one.
    if (session == sessions_.end() || !session->second.openedByPage) return;
    std::optional<std::string> origin = OriginOf(url);
    if (!origin) return;  // its initial about:blank; the document it opens comes next
    // Cleared before the origin is compared, so a window that first opens an origin not on the
    // list is not looked at again either.
    session->second.openedByPage = false;
    if (std::find(allowedOrigins_.begin(), allowedOrigins_.end(), *origin) == allowedOrigins_.end())
      return;
  }
  // Asked without the lock, as it waits for the page. The typeof form yields the string
  // "undefined" when the name does not exist, where a plain reference would throw.
  DevToolsReply bridged = client_.Call(
      "Runtime.evaluate", {{"expression", "typeof agentdesk"}, {"returnByValue", true}}, sessionId);
  // A failed evaluation does not count as a missing bridge, so the page is left as it is. The
  // reload is sent without waiting for its reply.
  if (bridged.ok &&
      bridged.result.value("result", json::object()).value("value", "") == "undefined")
    client_.Send("Page.reload", json::object(), sessionId);
}

// One closing can be reported both as a detach and as a destroyed target. The second report finds
// no session and returns, so the hooks run once.
void PageTargets::Detached(const std::string& sessionId) {
  bool lastWindow = false;
  std::vector<std::string> ended;
  {
    boundary::MutexLock lock(mutex_);
    auto session = sessions_.find(sessionId);
    if (session == sessions_.end()) return;
    // Must come before the session is erased, as the target id is read from it. A frame's session
    // has no entry here, and the erase then does nothing.
    pageTargets_.erase(session->second.targetId);
    sessions_.erase(session);
    ended = TakeDocumentsLocked(
        [&](const AnnouncedDocument& document) { return document.sessionId == sessionId; });
    // Going from one page to none is the last window closing. A frame's session that ends when no
    // page is left goes from none to none and must not report it again.
    size_t before = pages_.size();
    std::erase(pages_, sessionId);
    lastWindow = before > 0 && pages_.empty();
    if (dialog_ && dialog_->sessionId == sessionId) dialog_.reset();
    changed_.NotifyAll();
  }
  // Called after the lock is released, so that a hook may call back into this object.
  TellEnded(ended);
  if (lastWindow && hooks_.lastWindowClosed) hooks_.lastWindowClosed();
}

// Only page targets are in the map, so other targets are ignored here. The lock is dropped before
// Detached, which takes it itself and copes with a session that has gone in between.
void PageTargets::Destroyed(const std::string& targetId) {
  std::string sessionId;
  {
    boundary::MutexLock lock(mutex_);
    auto page = pageTargets_.find(targetId);
    if (page == pageTargets_.end()) return;
    sessionId = page->second;
  }
  Detached(sessionId);
}

void PageTargets::ContextCreated(const DevToolsEvent& event) {
  auto context = event.params.find("context");
  if (context == event.params.end() || !context->is_object()) return;
  auto id = context->find("id");
  auto aux = context->find("auxData");
  // Only a frame's default context, where the page's own scripts run, is kept; isolated worlds are
  // skipped.
  if (id == context->end() || !id->is_number_integer() || aux == context->end() ||
      !aux->is_object() || !aux->value("isDefault", false))
    return;
  boundary::MutexLock lock(mutex_);
  auto session = sessions_.find(event.sessionId);
  // Keyed by frame, so a navigation's new context replaces the old one.
  if (session != sessions_.end())
    session->second.contexts[Text(*aux, "frameId")] = id->get<int64_t>();
}

void PageTargets::ContextDestroyed(const DevToolsEvent& event) {
  std::vector<std::string> ended;
  {
    boundary::MutexLock lock(mutex_);
    auto session = sessions_.find(event.sessionId);
    if (session == sessions_.end()) return;
    auto id = event.params.find("executionContextId");
    // The event that clears all contexts carries no id, which is how the two events are told apart
    // here.
    bool all = id == event.params.end() || !id->is_number_integer();
    ended = TakeDocumentsLocked([&](const AnnouncedDocument& document) {
      return document.sessionId == event.sessionId &&
             (all || document.contextId == id->get<int64_t>());
    });
    // A single context is removed by its own id and not by frame: if the frame already has a newer
    // context, that entry stays.
    if (all)
      session->second.contexts.clear();
    else
      std::erase_if(session->second.contexts,
                    [&](const auto& entry) { return entry.second == id->get<int64_t>(); });
  }
  TellEnded(ended);
}

// The caller holds the lock. The ids are handed back so that the caller can pass them to TellEnded
// once it has released it.
std::vector<std::string> PageTargets::TakeDocumentsLocked(
    const std::function<bool(const AnnouncedDocument&)>& gone) {
  std::vector<std::string> ended;
  std::erase_if(documents_, [&](const auto& entry) {
    if (!gone(entry.second)) return false;
    ended.push_back(entry.first);
    return true;
  });
  return ended;
}

// A document's WebSocket may not have come yet when it goes: the bridge hears of its end here
// rather than only when that socket closes.
void PageTargets::TellEnded(const std::vector<std::string>& documentIds) const {
  // Must be called without the lock, since it runs a hook.
  if (!hooks_.documentEnded) return;
  for (const std::string& id : documentIds) hooks_.documentEnded(id);
}

void PageTargets::Announced(const DevToolsEvent& event) {
  if (Text(event.params, "name") != kAnnounceBinding) return;
  std::string documentId = Text(event.params, "payload");
  auto context = event.params.find("executionContextId");
  // The payload comes from a document, so only exactly 32 lowercase hex digits are accepted; 31
  // digits or an uppercase A are ignored.
  if (documentId.size() != kDocumentIdSize ||
      documentId.find_first_not_of("0123456789abcdef") != std::string::npos ||
      context == event.params.end() || !context->is_number_integer())
    return;
  boundary::MutexLock lock(mutex_);
  // A document of an unknown session would never be removed, because removal goes by session.
  if (!sessions_.count(event.sessionId)) return;
  // The first to announce an id keeps it: a document cannot take another's place.
  if (documents_.size() >= kMaxDocuments || documents_.count(documentId)) return;
  // The context id is kept so that ContextDestroyed can end just this document while others in the
  // session go on.
  documents_[documentId] = {event.sessionId, context->get<int64_t>()};
  changed_.NotifyAll();
}

std::optional<DocumentPage> PageTargets::WaitForDocument(const std::string& documentId,
                                                         std::chrono::milliseconds bound) const {
  boundary::MutexLock lock(mutex_);
  std::optional<DocumentPage> page;
  // The predicate fills `page` as it tests, so the result of the wait itself is not needed. With a
  // zero bound this amounts to a single look.
  changed_.WaitFor(mutex_, bound,
                   [&]() REQUIRES(mutex_) { return (page = PageOf(documentId)).has_value(); });
  return page;
}

// Needs the lock held. Climbs from the document's session to the page around it: for a frame C
// inside a frame B inside a page A, the steps are C, B, A, and A's session and target are
// returned. A missing link gives nothing.
std::optional<DocumentPage> PageTargets::PageOf(const std::string& documentId) const {
  auto document = documents_.find(documentId);
  if (document == documents_.end()) return std::nullopt;
  std::string current = document->second.sessionId;
  for (int hops = 0; hops < kMaxFrameDepth && !current.empty(); ++hops) {
    auto session = sessions_.find(current);
    if (session == sessions_.end()) return std::nullopt;
    if (session->second.type == "page") return DocumentPage{current, session->second.targetId};
    current = session->second.parentSessionId;
  }
  return std::nullopt;
}

// Joins the arguments with spaces: strings go in as they are and other values as JSON, so "n" and
// 5 become "n 5". Arguments without a value, as objects usually are, contribute their description.
void PageTargets::Console(const DevToolsEvent& event) {
  if (!hooks_.console) return;
  std::string text;
  auto args = event.params.find("args");
  if (args != event.params.end() && args->is_array()) {
    for (const json& arg : *args) {
      if (!arg.is_object()) continue;
      if (!text.empty()) text += ' ';
      auto value = arg.find("value");
      if (value != arg.end())
        text += value->is_string() ? value->get<std::string>() : value->dump();
      else
        text += Text(arg, "description");
      if (text.size() > kMaxConsoleText) {
        text.resize(kMaxConsoleText);
        break;
      }
    }
  }
  hooks_.console(text);
}

// The top page is the one listed longest; when it closes, the next in the list takes its place.
// With no page open the answer is empty.
std::string PageTargets::TopSession() const {
  boundary::MutexLock lock(mutex_);
  return pages_.empty() ? "" : pages_.front();
}

std::string PageTargets::TopTarget() const {
  boundary::MutexLock lock(mutex_);
  if (pages_.empty()) return "";
  auto session = sessions_.find(pages_.front());
  return session == sessions_.end() ? "" : session->second.targetId;
}

bool PageTargets::WaitForPage(std::chrono::milliseconds bound) const {
  boundary::MutexLock lock(mutex_);
  return changed_.WaitFor(mutex_, bound, [this]() REQUIRES(mutex_) { return !pages_.empty(); });
}

// Needs the lock held. Keeps the frames of other windows out of FindFrame by climbing the parent
// links until the first page turns up.
bool PageTargets::BelongsToTop(const std::string& sessionId) const {
  if (pages_.empty()) return false;
  std::string current = sessionId;
  for (int hops = 0; hops < kMaxFrameDepth && !current.empty(); ++hops) {
    if (current == pages_.front()) return true;
    auto session = sessions_.find(current);
    if (session == sessions_.end()) return false;
    current = session->second.parentSessionId;
  }
  return false;
}

// An empty name means the top page itself. A root frame is returned with context 0, a child frame
// with its recorded context. The error text is set only when nothing is returned.
std::optional<FrameLocation> PageTargets::FindFrame(const std::string& name, std::string& error) {
  std::vector<std::string> candidates;
  {
    boundary::MutexLock lock(mutex_);
    if (pages_.empty()) {
      error = "no page is open";
      return std::nullopt;
    }
    if (name.empty()) return FrameLocation{pages_.front(), 0};
    // The top page comes first, so its own frames win over a frame of the same name in another
    // session.
    candidates.push_back(pages_.front());
    for (const auto& [sessionId, session] : sessions_)
      if (session.type == "iframe" && BelongsToTop(sessionId)) candidates.push_back(sessionId);
  }
  // Works on a copied list because each call waits for the browser, which must not happen under
  // the lock. A session that has gone meanwhile fails its call and is skipped.
  for (const std::string& sessionId : candidates) {
    DevToolsReply tree = client_.Call("Page.getFrameTree", json::object(), sessionId);
    if (!tree.ok) continue;
    auto found = FrameNamed(tree.result.value("frameTree", json::object()), name, 0);
    if (!found) continue;
    if (found->second) return FrameLocation{sessionId, 0};
    boundary::MutexLock lock(mutex_);
    auto session = sessions_.find(sessionId);
    if (session == sessions_.end()) break;
    auto context = session->second.contexts.find(found->first);
    // The frame is in the tree but its context has not been reported; the separate message tells
    // this from a name that does not exist.
    if (context == session->second.contexts.end()) {
      error = "the frame \"" + name + "\" has no script context yet";
      return std::nullopt;
    }
    return FrameLocation{sessionId, context->second};
  }
  error = "no frame named \"" + name + "\"";
  return std::nullopt;
}

// Empty when no such frame has been seen or it has been detached.
std::string PageTargets::ControlFrameId(const std::string& name) const {
  boundary::MutexLock lock(mutex_);
  auto found = controlFrames_.find(name);
  return found == controlFrames_.end() ? "" : found->second;
}

std::optional<FrameLocation> PageTargets::LocateFrame(const std::string& frameId) const {
  boundary::MutexLock lock(mutex_);
  // Out of process, the frame is its target's main frame: the session of that target.
  for (const auto& [sessionId, session] : sessions_) {
    // This pass goes first and is final: a frame with its own target but no context yet gives
    // nothing, even if another session still lists a context under the same frame id.
    if (session.targetId != frameId) continue;
    auto context = session.contexts.find(frameId);
    if (context == session.contexts.end()) return std::nullopt;
    return FrameLocation{sessionId, context->second, true};
  }
  // Otherwise the frame shares a process with its parent and is found by its context in that
  // session.
  for (const auto& [sessionId, session] : sessions_)
    if (auto context = session.contexts.find(frameId); context != session.contexts.end())
      return FrameLocation{sessionId, context->second};
  return std::nullopt;
}

// Take this number before the action that causes a load and pass it to WaitForLoad, so that a load
// which finishes before the wait begins still counts. With 3 taken beforehand, the wait ends once
// the count is 4.
uint64_t PageTargets::Loads() const {
  boundary::MutexLock lock(mutex_);
  return loads_;
}

bool PageTargets::WaitForLoad(uint64_t after, std::chrono::milliseconds bound) const {
  boundary::MutexLock lock(mutex_);
  return changed_.WaitFor(mutex_, bound, [&]() REQUIRES(mutex_) { return loads_ > after; });
}

// Unlike loads, crashes are counted for every session, frames and popups included. Used with
// WaitForCrash in the same way as Loads with WaitForLoad.
uint64_t PageTargets::Crashes() const {
  boundary::MutexLock lock(mutex_);
  return crashes_;
}

bool PageTargets::WaitForCrash(uint64_t after, std::chrono::milliseconds bound) const {
  boundary::MutexLock lock(mutex_);
  return changed_.WaitFor(mutex_, bound, [&]() REQUIRES(mutex_) { return crashes_ > after; });
}

// A dialog that is already open is returned at once, as a copy. Only the latest one is remembered,
// and nothing is returned when the bound passes without one.
std::optional<OpenDialog> PageTargets::WaitForDialog(std::chrono::milliseconds bound) const {
  boundary::MutexLock lock(mutex_);
  changed_.WaitFor(mutex_, bound, [this]() REQUIRES(mutex_) { return dialog_.has_value(); });
  return dialog_;
}

}  // namespace agentdesk::browser
