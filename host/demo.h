#pragma once
#include <string>

namespace agentdesk {

// The main job on the embedded defaults, with the store at `registryPath` read through to
// `fallbackPath` ("" for none); returns the exit code.
int RunDemo(const std::string& registryPath, const std::string& fallbackPath = "");

}  // namespace agentdesk
