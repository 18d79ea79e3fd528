// The browser's DevTools messages as the pipe's reader takes them: one is an object within the
// nesting bound, or it is refused with a reason; what is taken survives a trip through text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "devtools_pipe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  std::optional<nlohmann::json> message = agentdesk::browser::ParseDevToolsMessage(text, error);
  if (!message) {
    if (error.empty()) std::abort();
    return 0;
  }
  if (!message->is_object()) std::abort();
  std::string again = message->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::optional<nlohmann::json> back = agentdesk::browser::ParseDevToolsMessage(again, error);
  if (!back || (*back != *message && again.find("\\ufffd") == std::string::npos)) std::abort();
  return 0;
}
