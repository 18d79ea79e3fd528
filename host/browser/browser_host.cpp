/*
 * Runs one Chromium process over a DevTools pipe and turns requests about its pages into DevTools
 * calls. Launch connects the process, the client, the page targets and the optional services and
 * frames, and opens the start page last. Events pass from the client to the targets and then to
 * the frames. Whatever ends the browser goes through Ended, which only records the first cause and
 * wakes WaitForEnd, where the shutdown itself takes place. Page commands look up a session or
 * target first and report failures in their CommandResult.
 */
#include "browser_host.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/beast/core/detail/base64.hpp>
#include <cerrno>
#include <cstring>
#include <iostream>

namespace agentdesk::browser {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr milliseconds kStartBound = seconds(30);  // a cold start on a busy machine
constexpr milliseconds kLoadBound = seconds(15);
// Used twice in a shutdown, for the answer to Browser.close and for the process to exit, so it can
// take about 20 s before the process is killed.
constexpr milliseconds kCloseBound = seconds(10);

// Takes the most telling text there is: the description, which for an Error object holds its
// message and stack, then the thrown value, then the general text. A thrown string is given as it
// is and other values as JSON, so "throw 42" gives 42.
std::string ExceptionText(const json& details) {
  auto exception = details.find("exception");
  if (exception != details.end() && exception->is_object()) {
    if (auto description = exception->find("description");
        description != exception->end() && description->is_string())
      return description->get<std::string>();
    if (auto value = exception->find("value"); value != exception->end())
      return value->is_string() ? value->get<std::string>() : value->dump();
  }
  return details.value("text", std::string("an exception"));
}

bool WriteFileAt(const std::string& path, const std::string& bytes, std::string& error) {
  // O_NOFOLLOW makes the open fail when the path itself is a symbolic link. Mode 0600 applies only
  // to a file created here; an existing one is emptied and keeps its mode.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  for (size_t written = 0; written < bytes.size();) {
    // A write may take only part of the bytes: if 4 of 10 are written, the next round sends the
    // other 6 from offset 4. An interrupted write is repeated.
    ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = path + ": " + std::strerror(errno);
      close(fd);
      return false;
    }
    written += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result decides whether the file
  // was saved.
  if (close(fd) == 0) return true;
  error = path + ": " + std::strerror(errno);
  return false;
}

}  // namespace

std::unique_ptr<BrowserHost> BrowserHost::Start(BrowserHostOptions options, std::string& error) {
  std::unique_ptr<BrowserHost> host(new BrowserHost(std::move(options)));
  // A failed Launch destroys the half-built host here, so the destructor and WaitForEnd have to
  // cope with a process or client that was never made.
  if (!host->Launch(error)) return nullptr;
  return host;
}

bool BrowserHost::Launch(std::string& error) {
  int socket = -1;
  process_ = ChromiumProcess::Start(options_.chromium, socket, error);
  if (!process_) return false;
  client_ = std::make_unique<DevToolsClient>(
      socket,
      [this](const DevToolsEvent& event) {
        // The targets need the client to exist before them, hence the test. They see each event
        // before the frames do.
        if (targets_) targets_->Handle(event);
        if (options_.frames) options_.frames->Handle(event);
      },
      [this](const std::string&) { Ended(Cause::PipeEnded); },
      // A paused inner page waits for its answer; it must not wait behind a target being set
      // up, which may itself wait for that page's renderer.
      [this](const DevToolsEvent& event) {
        return options_.frames && options_.frames->TakePause(event);
      });
  PageTargetHooks hooks;
  hooks.lastWindowClosed = [this] { Ended(Cause::WindowsGone); };
  hooks.console = options_.console;
  hooks.documentEnded = options_.documentEnded;
  hooks.dialogOpened = [this](const OpenDialog& dialog) {
    if (options_.dialogOpened) options_.dialogOpened(dialog);
    // Send does not wait for a reply, so the hook does not hold up the events behind this one.
    if (options_.acceptDialogs)
      client_->Send("Page.handleJavaScriptDialog", {{"accept", true}}, dialog.sessionId);
  };
  targets_ = std::make_unique<PageTargets>(*client_, options_.bootstrapScript,
                                           options_.allowedOrigins, std::move(hooks));
  // Services and frames are attached before the first command goes out, so they are in place when
  // the first page is reported.
  if (options_.services) options_.services->Attach(*client_, *targets_, options_.chromium.headless);
  if (options_.frames) options_.frames->Attach(*client_, *targets_);

  // Adds the browser's last output to the reason, which often tells more than the DevTools error.
  // Returns false so that callers can return it directly.
  auto fail = [&](const std::string& what, const DevToolsReply& reply) {
    error = what + ": " + reply.error;
    std::string tail = process_->LogTail();
    if (!tail.empty()) error += "\nthe browser's last output:\n" + tail;
    return false;
  };
  // The first call also tests that the pipe works. It gets the longer bound because the browser
  // may still be starting.
  DevToolsReply version = client_->Call("Browser.getVersion", json::object(), "", kStartBound);
  if (!version.ok) return fail("the browser did not answer on its DevTools pipe", version);
  // Chromium can ask for permission before a page connects to the loopback network. Granting it to
  // each allowed origin before the start page opens means that no prompt stands in the way.
  for (const std::string& origin : options_.allowedOrigins) {
    DevToolsReply granted = client_->Call(
        "Browser.grantPermissions", {{"origin", origin}, {"permissions", {"loopbackNetwork"}}});
    if (!granted.ok) return fail("granting " + origin + " the loopback network", granted);
  }
  DevToolsReply discover = client_->Call("Target.setDiscoverTargets", {{"discover", true}});
  if (!discover.ok) return fail("Target.setDiscoverTargets", discover);
  // New targets stay paused until they are told to run, which leaves time to prepare them before
  // their own scripts start. With flatten, all sessions share this one connection, and so calls to
  // a page carry a session id.
  DevToolsReply attach =
      client_->Call("Target.setAutoAttach",
                    {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}});
  if (!attach.ok) return fail("Target.setAutoAttach", attach);
  if (!targets_->WaitForPage(kStartBound))
    return fail("opening the window", {false, nullptr, "no page appeared"});
  // The first window showed a blank page before anything was in place; the start page is the
  // first document that can reach the bridge.
  CommandResult opened = Navigate(options_.startUrl);
  // A start page that does not load is no failed launch: the window stays open and the message
  // goes to standard error.
  if (!opened.ok) std::cerr << "agentdesk: " << options_.startUrl << ": " << opened.error << "\n";
  return true;
}

BrowserHost::~BrowserHost() {
  // Close supplies a cause if there is none yet, without which WaitForEnd would block. The
  // services are detached afterwards, while the client and targets they were attached to still
  // exist.
  Close();
  WaitForEnd();
  if (options_.services) options_.services->Detach();
}

void BrowserHost::Close() {
  Ended(Cause::Closed);
}

// The first cause wins. After a requested close the pipe ends as well, and that later report must
// not turn an expected end into an unexpected one.
void BrowserHost::Ended(Cause cause) {
  boundary::MutexLock lock(mutex_);
  if (cause_ == Cause::None) cause_ = cause;
  ended_.NotifyAll();
}

// Blocks until there is a cause, then shuts the browser down and keeps the result, which later
// calls return at once.
BrowserEnd BrowserHost::WaitForEnd() {
  boundary::MutexLock lock(mutex_);
  ended_.Wait(mutex_, [this]() REQUIRES(mutex_) { return cause_ != Cause::None; });
  if (end_) return *end_;
  Cause cause = cause_;
  // The steps below can take many seconds, and the client's report of a closed pipe needs this
  // mutex in Ended, so it must not be held meanwhile.
  lock.Unlock();

  // Once the pipe has ended nobody can answer, so the request is skipped and only the exit is
  // collected.
  if (cause != Cause::PipeEnded && client_)
    client_->Call("Browser.close", json::object(), "", kCloseBound);
  ChromiumExit exit{};
  if (process_) {
    std::optional<ChromiumExit> ended = process_->WaitFor(kCloseBound);
    exit = ended ? *ended : process_->Kill();
  }
  if (client_) client_->Close();

  lock.Lock();
  // The cause counts for more than the exit status: a browser closed on request is expected even
  // if it had to be killed. After a lost pipe, exit code 1 or any signal makes the end unexpected.
  BrowserEnd end;
  // A browser that quits by itself with status 0 has been closed by its user.
  end.expected = cause != Cause::PipeEnded || (exit.signal == 0 && exit.code == 0);
  if (!end.expected) {
    end.reason = "the browser ended unexpectedly (" + DescribeExit(exit) + ")";
    std::string tail = process_ ? process_->LogTail() : "";
    if (!tail.empty()) end.reason += "; its last output:\n" + tail;
  }
  end_ = end;
  return end;
}

CommandResult BrowserHost::Evaluate(const std::string& frame, const std::string& expression,
                                    milliseconds bound) {
  std::string error;
  std::optional<FrameLocation> where = targets_->FindFrame(frame, error);
  if (!where) return CommandResult::Fail(error);
  // awaitPromise delays the reply until a returned promise settles, returnByValue gives JSON
  // instead of a handle to an object, and userGesture lets the code do what a page may do only
  // after a click.
  json params{{"expression", expression},
              {"awaitPromise", true},
              {"returnByValue", true},
              {"userGesture", true}};
  // Without a context id the expression runs in the session's default context.
  if (where->contextId != 0) params["contextId"] = where->contextId;
  DevToolsReply reply = client_->Call("Runtime.evaluate", params, where->sessionId, bound);
  if (!reply.ok) return CommandResult::Fail(reply.error);
  // An exception thrown by the page arrives in a reply that is itself ok, so it needs its own
  // test.
  if (auto details = reply.result.find("exceptionDetails"); details != reply.result.end())
    return CommandResult::Fail(ExceptionText(*details));
  const json& result = reply.result.value("result", json::object());
  // An undefined result comes without a value and is returned as null.
  return CommandResult::Ok(result.contains("value") ? result["value"] : json(nullptr));
}

CommandResult BrowserHost::NavigateWith(const char* method, json params) {
  std::string session = targets_->TopSession();
  if (session.empty()) return CommandResult::Fail("no page is open");
  // Read before the command is sent, so that a load finishing before the wait begins is still
  // noticed.
  uint64_t loads = targets_->Loads();
  DevToolsReply reply = client_->Call(method, std::move(params), session);
  if (!reply.ok) return CommandResult::Fail(reply.error);
  // Page.navigate reports a failed connection in this field of an otherwise successful reply.
  // Where the field is absent, the empty default lets the wait go on.
  if (std::string failure = reply.result.value("errorText", ""); !failure.empty())
    return CommandResult::Fail(failure);
  if (!targets_->WaitForLoad(loads, kLoadBound))
    return CommandResult::Fail("the page did not finish loading within " +
                               std::to_string(kLoadBound.count()) + " ms");
  return CommandResult::Ok();
}

CommandResult BrowserHost::Navigate(const std::string& url) {
  return NavigateWith("Page.navigate", {{"url", url}});
}

CommandResult BrowserHost::Reload() {
  return NavigateWith("Page.reload", {{"ignoreCache", true}});
}

CommandResult BrowserHost::Screenshot(const std::string& path) {
  std::string session = targets_->TopSession();
  if (session.empty()) return CommandResult::Fail("no page is open");
  DevToolsReply reply = client_->Call("Page.captureScreenshot", {{"format", "png"}}, session);
  if (!reply.ok) return CommandResult::Fail(reply.error);
  std::string encoded = reply.result.value("data", "");
  // Sized for the largest possible result; the real length is known only after decoding.
  std::string bytes(boost::beast::detail::base64::decoded_size(encoded.size()), '\0');
  // For "TWE=" the buffer has 3 bytes, 3 characters are read and 2 bytes written. What follows
  // must be padding only; any other character means that decoding stopped early.
  auto [written, read] =
      boost::beast::detail::base64::decode(bytes.data(), encoded.data(), encoded.size());
  // Decoding stops at the padding.
  if (encoded.find_first_not_of('=', read) != std::string::npos)
    return CommandResult::Fail("the screenshot is not base64");
  bytes.resize(written);
  std::string error;
  if (!WriteFileAt(path, bytes, error)) return CommandResult::Fail(error);
  return CommandResult::Ok(static_cast<uint64_t>(bytes.size()));
}

CommandResult BrowserHost::CrashRenderer() {
  std::string session = targets_->TopSession();
  if (session.empty()) return CommandResult::Fail("no page is open");
  // Read before the command, so that a crash that comes before the wait starts is not missed.
  uint64_t crashes = targets_->Crashes();
  client_->Send("Page.crash", json::object(), session);  // no reply comes from a crashed page
  if (!targets_->WaitForCrash(crashes, kLoadBound))
    return CommandResult::Fail("the renderer did not crash");
  return CommandResult::Ok();
}

CommandResult BrowserHost::RemoveFrame(const std::string& frame) {
  // The name is quoted twice: dump makes it a JavaScript string literal, and CSS.escape prepares
  // it for the selector when the script runs. A quotation mark in the name thus ends neither of
  // them.
  json name = frame;
  CommandResult removed = Evaluate("",
                                   "(() => { const frame = document.querySelector("
                                   "'iframe[name=\"' + CSS.escape(" +
                                       name.dump() +
                                       ") + '\"]'); if (!frame) return false; "
                                       "frame.remove(); return true; })()",
                                   kLoadBound);
  // The script returns false when it finds no such frame, which is turned into an error here.
  if (removed.ok && removed.value != true)
    return CommandResult::Fail("no frame named \"" + frame + "\"");
  return removed;
}

CommandResult BrowserHost::CloseWindow() {
  std::string target = targets_->TopTarget();
  if (target.empty()) return CommandResult::Fail("no page is open");
  // Success means that the request was accepted, not that the browser has ended. If this was the
  // last window, that is reported later through the lastWindowClosed hook.
  DevToolsReply reply = client_->Call("Target.closeTarget", {{"targetId", target}});
  return reply.ok ? CommandResult::Ok() : CommandResult::Fail(reply.error);
}

CommandResult BrowserHost::AnswerDialog(bool accept, const std::string& promptText,
                                        milliseconds bound) {
  // The answer goes to the session that opened the dialog, which need not be the top page's. Its
  // type and message are kept from here for the result.
  std::optional<OpenDialog> dialog = targets_->WaitForDialog(bound);
  if (!dialog) return CommandResult::Fail("no dialog is open");
  DevToolsReply reply =
      client_->Call("Page.handleJavaScriptDialog", {{"accept", accept}, {"promptText", promptText}},
                    dialog->sessionId);
  if (!reply.ok) return CommandResult::Fail(reply.error);
  return CommandResult::Ok({{"type", dialog->type}, {"message", dialog->message}});
}

}  // namespace agentdesk::browser

namespace agentdesk::browser {

CommandResult BrowserHost::Window(const std::string& state) {
  std::string target = targets_->TopTarget();
  if (target.empty()) return CommandResult::Fail("no page is open");
  DevToolsReply window = client_->Call("Browser.getWindowForTarget", {{"targetId", target}});
  if (!window.ok) return CommandResult::Fail(window.error);
  // An empty state only reads the window. Otherwise the window is read again after the change, so
  // the answer gives the bounds the browser reports and not those requested.
  if (!state.empty()) {
    DevToolsReply set = client_->Call(
        "Browser.setWindowBounds",
        {{"windowId", window.result["windowId"]}, {"bounds", {{"windowState", state}}}});
    if (!set.ok) return CommandResult::Fail(set.error);
    window = client_->Call("Browser.getWindowForTarget", {{"targetId", target}});
    if (!window.ok) return CommandResult::Fail(window.error);
  }
  json answer = window.result.value("bounds", json::object());
  answer["windowId"] = window.result.value("windowId", json());
  return CommandResult::Ok(answer);
}

CommandResult BrowserHost::Targets() {
  DevToolsReply reply = client_->Call("Target.getTargets");
  if (!reply.ok) return CommandResult::Fail(reply.error);
  // Entries that are not objects are skipped, and missing fields become empty strings, so each
  // entry has the same three keys.
  json targets = json::array();
  for (const json& info : reply.result.value("targetInfos", json::array()))
    if (info.is_object())
      targets.push_back({{"type", info.value("type", "")},
                         {"url", info.value("url", "")},
                         {"targetId", info.value("targetId", "")}});
  return CommandResult::Ok(targets);
}

}  // namespace agentdesk::browser
