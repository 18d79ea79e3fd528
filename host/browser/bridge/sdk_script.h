#pragma once
// The page SDK, host/browser/sdk/agentdesk.js, as built into the host.
#include <string_view>

namespace agentdesk::browser {

std::string_view SdkScript();

}  // namespace agentdesk::browser
