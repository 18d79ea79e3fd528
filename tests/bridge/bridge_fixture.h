#pragma once
// A started PageBridge over the build tree's registry and modules, and pages that talk to it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "bridge_client.h"
#include "page_bridge.h"
#include "support/registry_objects.h"
#include "support/test_dispatch.h"

namespace bridgetest {

constexpr const char* kOrigin = "http://127.0.0.7";

class BridgeTest : public ::testing::Test {
 protected:
  explicit BridgeTest(std::chrono::milliseconds grace = std::chrono::seconds(30))
      : store_(testsupport::RegistryPath()) {
    std::string error;
    bridge_ = agentdesk::browser::PageBridge::Start(store_, {{kOrigin}, grace}, error);
    if (!bridge_) ADD_FAILURE() << error;
    token_ = TokenOf(bridge_->BootstrapScript());
  }

  uint16_t Port() const { return bridge_->Port(); }
  std::unique_ptr<Page> OpenPage(const std::string& document = "document-0000000001") {
    return std::make_unique<Page>(Port(), token_, kOrigin, document);
  }
  // Every document's objects are released (on the bridge's own thread) within the bound.
  bool AllReleased() {
    return testsupport::WaitUntil([&] { return bridge_->DocumentCount() == 0; });
  }

  boundary::RegistryStore store_;
  std::unique_ptr<agentdesk::browser::PageBridge> bridge_;
  std::string token_;
};

}  // namespace bridgetest
