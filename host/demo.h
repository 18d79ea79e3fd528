#pragma once
#include <string>

namespace agentdesk {

// The main job on the embedded defaults; returns the exit code.
int RunDemo(const std::string& registryPath);

}  // namespace agentdesk
