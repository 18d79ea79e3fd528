#include "bootstrap_script.h"

#include <nlohmann/json.hpp>

#include "sdk_script.h"

namespace agentdesk::browser {

// The origin is checked before anything else is defined, so a document of another origin keeps
// nothing: the wrapper is never stored, and the SDK's functions hold the token in a variable of
// the wrapper, never in their own text.
std::string BuildBootstrapScript(const std::vector<std::string>& allowedOrigins, uint16_t port,
                                 const std::string& token) {
  std::string script = "(function () {\n\"use strict\";\nvar origins = ";
  script += nlohmann::json(allowedOrigins).dump();
  script += ";\nif (origins.indexOf(String(self.location.origin)) < 0) return;\n";
  script +=
      "var agentdeskBootstrap = {port: " + std::to_string(port) + ", token: \"" + token + "\"};\n";
  script += SdkScript();
  script += "\n})();\n";
  return script;
}

}  // namespace agentdesk::browser
