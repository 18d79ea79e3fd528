/*
 * Checks the options, makes the token and starts a BridgeServer, then hands the caller a thin
 * owner that forwards to it. A start that fails at any of these steps yields nullptr, and the
 * server made so far goes with it.
 */
#include "page_bridge.h"

#include "bootstrap_script.h"
#include "bridge_server.h"
#include "bridge_token.h"

namespace agentdesk::browser {

std::unique_ptr<PageBridge> PageBridge::Start(const boundary::RegistryStore& store,
                                              BridgeOptions options, std::string& error) {
  for (const std::string& origin : options.allowedOrigins) {
    // An opaque origin ("null") is shared by every sandboxed or data: document.
    if (origin.empty() || origin == "null" ||
        origin.find_first_of("\"\\\r\n ") != std::string::npos) {
      error = "not an origin the bridge can allow: \"" + origin + "\"";
      return nullptr;
    }
  }
  std::string token = MakeToken();
  if (token.empty()) {
    error = "the system's random generator failed";
    return nullptr;
  }
  auto server = std::make_unique<BridgeServer>(store, std::move(options), std::move(token));
  if (!server->Listen(error)) return nullptr;
  // The constructor is private, so make_unique cannot reach it.
  return std::unique_ptr<PageBridge>(new PageBridge(std::move(server)));
}

PageBridge::PageBridge(std::unique_ptr<BridgeServer> server) : server_(std::move(server)) {}

PageBridge::~PageBridge() = default;

uint16_t PageBridge::Port() const {
  return server_->Port();
}

std::string PageBridge::BootstrapScript() const {
  // The script gets the same origin list and token that the guard checks requests against, so the
  // two cannot disagree.
  const RequestGuard& guard = server_->Guard();
  return BuildBootstrapScript(guard.AllowedOrigins(), server_->Port(), guard.Token());
}

size_t PageBridge::DocumentCount() const {
  return server_->DocumentCount();
}

void PageBridge::CloseAllDocuments() {
  server_->CloseAllDocuments();
}

void PageBridge::EndDocument(const std::string& documentId) {
  server_->EndDocument(documentId);
}

}  // namespace agentdesk::browser
