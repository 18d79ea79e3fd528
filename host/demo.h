#pragma once
#include <memory>
#include <string>

#include "sim/cti_server.h"

namespace agentdesk {

// A CTI server simulator of a demo on `address`, started; nullptr after saying on standard output
// why it could not start (port 80 wants root or CAP_NET_BIND_SERVICE).
std::unique_ptr<sim::CtiServer> StartDemoCtiServer(const char* address, bool record);

// The main job on the embedded defaults, with the store at `registryPath` read through to
// `fallbackPath` ("" for none); returns the exit code.
int RunDemo(const std::string& registryPath, const std::string& fallbackPath = "");

}  // namespace agentdesk
