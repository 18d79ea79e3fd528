#pragma once
// What the browser suites share: the CTI server simulators, an upload server, web servers for
// allowed and foreign origins, and one hosting browser, all on the suite's own addresses and
// started once for the suite. Every case opens its own page, so the cases stay independent.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hosted_browser.h"
#include "sim/cti_server.h"
#include "sim/upload_server.h"
#include "sim/web_server.h"

namespace browsertest {

struct WorldOptions {
  // Chromium started through a wrapper that marks these servers' addresses as public ones, so
  // that the browser's own local-network checks apply to them.
  bool publicServers = false;
  // Variables agentdesk gets besides the world's own (which these override), and those it does
  // not get.
  std::vector<std::pair<std::string, std::string>> environment{};
  std::vector<std::string> unset{};
  // A browser with windows, on the display the environment names, rather than a headless one.
  bool headed = false;
};

class BrowserWorld {
 public:
  explicit BrowserWorld(WorldOptions options = {});
  ~BrowserWorld();

  HostedBrowser& Browser() { return *browser_; }
  bool Ready() const { return browser_ != nullptr; }
  sim::CtiServer& FirstServer() { return *first_; }
  sim::CtiServer& SecondServer() { return *second_; }
  sim::UploadServer& Uploads() { return *upload_; }
  sim::WebServer& DeskServer() { return *desk_; }

  // Origins: the sample desktop's and the test pages' (both allowed), the test pages from an
  // origin that is not allowed, and, with publicServers, an allowed and a foreign public one.
  std::string Desk() const { return desk_->Origin(); }
  std::string Pages() const { return pages_->Origin(); }
  std::string Foreign() const { return foreign_->Origin(); }
  std::string PublicPages() const { return publicPages_ ? publicPages_->Origin() : ""; }
  std::string PublicForeign() const { return publicForeign_ ? publicForeign_->Origin() : ""; }
  std::string ServerAddress(int which) const { return SuiteAddress(which == 1 ? 5 : 6); }
  std::string Workstation() const { return SuiteAddress(9); }
  const ScratchFolder& Scratch() const { return scratch_; }

  // Opens `url` in the top window and waits for its load.
  bool Open(const std::string& url);
  // A test page of the allowed pages server, with its query.
  std::string Page(const std::string& name, const std::string& query = "") const {
    return Pages() + "/" + name + (query.empty() ? "" : "?" + query);
  }
  // The stub desktop folder chooser on agentdesk's PATH answers `folder`, or cancels for "".
  void ChooserAnswers(const std::string& folder);
  // The arguments the chooser was last started with, one a line.
  std::string ChooserArguments() const;

 private:
  ScratchFolder scratch_;
  std::unique_ptr<sim::CtiServer> first_, second_;
  std::unique_ptr<sim::UploadServer> upload_;
  std::unique_ptr<sim::WebServer> desk_, pages_, foreign_, publicPages_, publicForeign_;
  std::unique_ptr<HostedBrowser> browser_;
};

inline WorldOptions DefaultWorld() {
  return {};
}

// A suite's world, made once for its cases.
template <WorldOptions (*kOptions)() = DefaultWorld>
class WorldTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { world_ = new BrowserWorld(kOptions()); }
  static void TearDownTestSuite() {
    delete world_;
    world_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(world_->Ready()); }

  static BrowserWorld& World() { return *world_; }
  static HostedBrowser& Browser() { return world_->Browser(); }

  static inline BrowserWorld* world_ = nullptr;
};

// A JavaScript string literal of `text`.
std::string Quoted(const std::string& text);
// `text` as one value of a URL's query (encodeURIComponent).
std::string QueryValue(const std::string& text);

}  // namespace browsertest
