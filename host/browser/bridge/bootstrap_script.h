#pragma once
// The script injected into every new document: the SDK, installed with the bridge's port and
// token only in documents whose own origin is allowed.
#include <cstdint>
#include <string>
#include <vector>

namespace agentdesk::browser {

std::string BuildBootstrapScript(const std::vector<std::string>& allowedOrigins, uint16_t port,
                                 const std::string& token);

}  // namespace agentdesk::browser
