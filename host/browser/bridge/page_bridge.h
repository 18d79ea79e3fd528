#pragma once
// The page bridge: the page protocol served to the documents of a hosting browser, over HTTP POST
// /call (synchronous calls) and a WebSocket /session (asynchronous calls and events), on
// 127.0.0.1 only. One document session per document, each with its own page thread and objects.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "boundary/registration/registry_store.h"
#include "control_frames.h"
#include "host_services.h"

namespace agentdesk::browser {

struct BridgeOptions {
  // Serialized origins: "http://127.0.0.7", "https://x:8443".
  std::vector<std::string> allowedOrigins;
  // A document seen only over POST is released when no WebSocket of it came within this.
  std::chrono::milliseconds webSocketGrace{30000};
  // The browser's services for its documents' controls; none when empty.
  std::shared_ptr<HostServices> hostServices{};
  // The frames of the controls that embed a browser; none when not set.
  std::shared_ptr<ControlFrameFactory> frames{};
};

class BridgeServer;

class PageBridge {
 public:
  // Listens on 127.0.0.1, port chosen by the system; its own I/O thread. nullptr and `error` set
  // when it cannot start.
  static std::unique_ptr<PageBridge> Start(const boundary::RegistryStore& store,
                                           BridgeOptions options, std::string& error);
  // Closes everything and releases every document's objects (bounded by what the objects do).
  ~PageBridge();
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  uint16_t Port() const;
  // The script the hosting browser injects into every new document (all frames, before any page
  // script): it checks the document's own origin against the allowed list and, only for an
  // allowed origin, installs the SDK with the port and the token. For any other origin it defines
  // nothing and leaves no trace of the token.
  std::string BootstrapScript() const;
  // Live document sessions, counting those whose objects are still being released.
  size_t DocumentCount() const;
  // Releases every document session (the browser went away).
  void CloseAllDocuments();
  // Releases the session of a document the browser has let go (thread-safe); one that comes
  // back later under that id is refused.
  void EndDocument(const std::string& documentId);

 private:
  explicit PageBridge(std::unique_ptr<BridgeServer> server);
  std::unique_ptr<BridgeServer> server_;
};

}  // namespace agentdesk::browser
