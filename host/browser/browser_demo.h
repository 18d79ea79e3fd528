#pragma once
#include <string>

namespace agentdesk::browser {

// `agentdesk demo --browser`: the sample agent desktop in the hosting browser against the
// simulators. With a display the agent drives it; without one it runs the typical call by itself,
// printing what the page sees and saving a screenshot. Returns the exit code.
int RunBrowserDemo(const std::string& registryPath, const std::string& fallbackPath = "");

}  // namespace agentdesk::browser
