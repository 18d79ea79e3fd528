#pragma once
// A stand-in for the page bridge while its branch has none yet: the same interface, no server.
// Its bootstrap script only marks allowed documents, so that injection can be checked.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "boundary/registry_store.h"

namespace agentdesk::browser {

struct BridgeOptions {
  std::vector<std::string> allowedOrigins;
};

class PageBridge {
 public:
  static std::unique_ptr<PageBridge> Start(const boundary::RegistryStore& store,
                                           BridgeOptions options, std::string& error);
  ~PageBridge() = default;
  uint16_t Port() const { return 0; }
  std::string BootstrapScript() const;
  size_t DocumentCount() const { return 0; }
  void CloseAllDocuments() {}

 private:
  explicit PageBridge(BridgeOptions options) : options_(std::move(options)) {}
  BridgeOptions options_;
};

}  // namespace agentdesk::browser
