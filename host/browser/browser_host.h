#pragma once
// The hosting browser: Chromium started with its own profile and driven over its DevTools pipe.
// Each allowed origin may reach the loopback bridge (Browser.grantPermissions with
// loopbackNetwork alone, so nothing else is granted); every page and frame gets the bridge's
// bootstrap script before its documents' own scripts run; the start page opens in an application
// window. The host ends when the last window closes or the browser dies, and tells which.
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "boundary/apartments/mutex.h"
#include "boundary/apartments/thread_annotations.h"
#include "chromium_process.h"
#include "devtools_client.h"
#include "embedded_frame.h"
#include "page_services.h"
#include "page_targets.h"

namespace agentdesk::browser {

struct BrowserHostOptions {
  std::string startUrl;
  std::vector<std::string> allowedOrigins;  // serialized origins
  std::string bootstrapScript;
  ChromiumOptions chromium;                           // program, profile, headless, sandbox
  std::function<void(const std::string&)> console{};  // console messages of the pages, if wanted
  std::function<void(const OpenDialog&)> dialogOpened{};  // told of each dialog
  // Told the bridge's id of each document that has gone from the browser.
  std::function<void(const std::string&)> documentEnded{};
  // Dialogs are left to the user (or the automation) unless they are accepted at once, for a
  // headless run that has no one to answer them.
  bool acceptDialogs = false;
  // Served to the documents' controls over this browser's connection while it runs.
  std::shared_ptr<BrowserServices> services{};
  // The frames of the controls that embed a browser, told of the browser's events; it outlives
  // the host and is detached before the host goes.
  FrameDirectory* frames = nullptr;
};

// How the browser ended.
struct BrowserEnd {
  bool expected = false;  // the last window closed, or the host closed it
  std::string reason;     // why not, otherwise
};

// What an automation command gives: a value, or the reason it failed.
struct CommandResult {
  bool ok = false;
  nlohmann::json value;
  std::string error;
  static CommandResult Ok(nlohmann::json value = nullptr) { return {true, std::move(value), ""}; }
  static CommandResult Fail(std::string error) { return {false, nullptr, std::move(error)}; }
};

class BrowserHost {
 public:
  static std::unique_ptr<BrowserHost> Start(BrowserHostOptions options, std::string& error);
  ~BrowserHost();  // closes the browser, bounded
  BrowserHost(const BrowserHost&) = delete;
  BrowserHost& operator=(const BrowserHost&) = delete;

  // Waits until the last window has closed or the browser has gone (or Close was called), then
  // makes sure the browser process has ended.
  BrowserEnd WaitForEnd() EXCLUDES(mutex_);
  // Closes the browser (thread-safe); WaitForEnd then returns an expected end.
  void Close() EXCLUDES(mutex_);

  // Automation, on the top page (the first window still open). `frame` names an iframe by its
  // name attribute; "" is the top document.
  CommandResult Evaluate(const std::string& frame, const std::string& expression,
                         std::chrono::milliseconds bound);
  CommandResult Navigate(const std::string& url);
  CommandResult Reload();
  CommandResult Screenshot(const std::string& path);
  CommandResult CrashRenderer();
  CommandResult RemoveFrame(const std::string& frame);
  CommandResult CloseWindow();
  // Answers the dialog that is open, or the next one to open within the bound.
  CommandResult AnswerDialog(bool accept, const std::string& promptText,
                             std::chrono::milliseconds bound);
  // The top page's window: its id, bounds and state (Browser.getWindowForTarget); with `state`
  // ("normal", "minimized", "maximized", "fullscreen") it is put in that state first.
  CommandResult Window(const std::string& state);
  // Every target of the browser (Target.getTargets: type, url, targetId).
  CommandResult Targets();

 private:
  explicit BrowserHost(BrowserHostOptions options) : options_(std::move(options)) {}
  bool Launch(std::string& error);
  CommandResult NavigateWith(const char* method, nlohmann::json params);

  BrowserHostOptions options_;
  std::unique_ptr<ChromiumProcess> process_;
  std::unique_ptr<DevToolsClient> client_;
  std::unique_ptr<PageTargets> targets_;
  boundary::Mutex mutex_;
  boundary::ConditionVariable ended_;
  // What ended the browser first: Close, the last window closing, or the browser's end of the
  // pipe closing (a browser that died, or quit by itself).
  enum class Cause { None, Closed, WindowsGone, PipeEnded };
  void Ended(Cause cause) EXCLUDES(mutex_);
  Cause cause_ GUARDED_BY(mutex_) = Cause::None;
  std::optional<BrowserEnd> end_ GUARDED_BY(mutex_);
};

}  // namespace agentdesk::browser
