// The configuration files' parser: a text is taken whole or refused with its line; what it takes
// names known variables with trimmed, one-line values.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "configuration.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  agentdesk::browser::Settings settings;
  std::string error;
  if (!agentdesk::browser::ParseConfiguration("agentdesk.conf", text, settings, error)) {
    if (!error.starts_with("agentdesk.conf:")) std::abort();
    return 0;
  }
  for (const auto& [variable, value] : settings) {
    if (!variable.starts_with("AGENTDESK_") || value.empty()) std::abort();
    if (value.find_first_of("\n\r") != std::string::npos || value.find('\0') != std::string::npos)
      std::abort();
    if (value.front() == ' ' || value.front() == '\t' || value.back() == ' ' ||
        value.back() == '\t')
      std::abort();
  }
  return 0;
}
