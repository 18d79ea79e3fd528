#pragma once
// The automation channel of `agentdesk browser --automation`, for tests and scripted runs: one
// JSON command a line on standard input, one answer a line on standard output, in order.
//
//   {"id":1,"op":"evaluate","expression":"document.title","frame":"left"}  -> {"id":1,"ok":"Desk"}
//   {"id":2,"op":"navigate","url":"http://127.0.0.7:8080/x.html"}         -> {"id":2,"ok":null}
//   {"id":3,"op":"close"}                                                  -> {"id":3,"ok":null}
//   failures                                                               ->
//   {"id":n,"error":"..."}
//
// Operations: evaluate and waitFor (`expression`, optional `frame` and `timeoutMs`; a promise is
// awaited, waitFor repeats until the value is truthy), navigate (`url`), reload, screenshot
// (`path`), crash (the top page's renderer), removeFrame (`frame`), close (the window), dialog
// (`accept`, optional `text`: answers the open JavaScript dialog), documents and waitDocuments
// (`count`: the bridge's live document sessions), closeDocuments (the bridge lets every document
// go, as when the host goes away), bridgePort, window (optional `state`: the top page's window,
// its bounds and state, put in that state first), targets (every target of the browser: type, url,
// targetId). When the input ends the browser is closed.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "browser_host.h"

namespace agentdesk::browser {

struct BridgeView {
  std::function<size_t()> documentCount;
  std::function<void()> closeDocuments;
  uint16_t port = 0;
};

class AutomationChannel {
 public:
  AutomationChannel(BrowserHost& host, BridgeView bridge,
                    std::function<void(const std::string&)> writeLine);

  // Answers one command line.
  void HandleLine(const std::string& line);
  // Serves the lines of `input` until it ends (then closes the browser) or `stopFd` becomes
  // readable.
  void Serve(int input, int stopFd);

 private:
  CommandResult Run(const nlohmann::json& command);
  CommandResult WaitFor(const std::string& frame, const std::string& expression,
                        std::chrono::milliseconds bound);
  CommandResult WaitDocuments(size_t count, std::chrono::milliseconds bound);

  BrowserHost& host_;
  BridgeView bridge_;
  std::function<void(const std::string&)> writeLine_;
};

}  // namespace agentdesk::browser
