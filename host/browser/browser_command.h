#pragma once
// `agentdesk browser [URL] [--headless] [--temporary-profile] [--automation]`: the hosting
// browser, with the page bridge serving its allowed documents.
#include <string>
#include <vector>

namespace agentdesk::browser {

// Returns the exit code: 0 when the last window closed (or the automation input ended), 1 when
// the browser died or could not start, 2 for a wrong command line.
int RunBrowserCommand(const std::vector<std::string>& args, const std::string& registryPath,
                      const std::string& fallbackPath = "");

}  // namespace agentdesk::browser
