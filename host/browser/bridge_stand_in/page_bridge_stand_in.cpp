/*
 * Builds a bridge that opens nothing and whose script, run in a page, stores the page's origin in
 * a window property when the allowed list, dumped as a JavaScript array, contains it.
 */
#include <nlohmann/json.hpp>

#include "bridge/page_bridge.h"

namespace agentdesk::browser {

std::unique_ptr<PageBridge> PageBridge::Start(const boundary::RegistryStore&, BridgeOptions options,
                                              std::string&) {
  return std::unique_ptr<PageBridge>(new PageBridge(std::move(options)));
}

std::string PageBridge::BootstrapScript() const {
  return "(() => { if (" + nlohmann::json(options_.allowedOrigins).dump() +
         ".includes(location.origin)) window.agentdeskStandIn = location.origin; })();";
}

}  // namespace agentdesk::browser
