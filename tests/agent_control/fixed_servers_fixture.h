#pragma once
// A control with simulators on fixed addresses that each test case picks for itself (CTest runs
// cases side by side), reached directly whatever proxy the machine names.
#include <memory>
#include <vector>

#include "corvane_fixture.h"
#include "sim/cti_server.h"
#include "support/environment.h"

namespace corvanetest {

// The workstation's address that requests name; nothing pushes to it.
constexpr const char* kFixedServersHost = "127.0.0.199";

class FixedServersTest : public CorvaneControlTest {
 protected:
  void SetUp() override {
    environment_.Set("AGENTDESK_LOCAL_IP", kFixedServersHost);
    environment_.Set("AGENTDESK_HTTP_CONNECT_TIMEOUT_MS", "1000");
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
      environment_.Set(name, nullptr);
    CorvaneControlTest::SetUp();
  }
  void TearDown() override {
    CorvaneControlTest::TearDown();
    for (auto& server : servers_) server->Stop();
  }
  // A simulator without its agent model, answering every probe with `probeAnswer`.
  sim::CtiServer& Serve(const char* address, const char* probeAnswer = "SUCCESS") {
    sim::CtiOptions options;
    options.address = address;
    options.probeAnswer = probeAnswer;
    options.model = false;
    servers_.push_back(std::make_unique<sim::CtiServer>(options));
    std::string error;
    EXPECT_TRUE(servers_.back()->Start(&error)) << address << ": " << error;
    return *servers_.back();
  }
  void Initialize(const char* first, const char* second) {
    Call(control_.Get(), "Initialize3",
         {Variant(FromUtf8(first)), Variant(FromUtf8(second)), Variant(u"0")});
  }

  testsupport::EnvironmentScope environment_;
  std::vector<std::unique_ptr<sim::CtiServer>> servers_;
};

}  // namespace corvanetest
