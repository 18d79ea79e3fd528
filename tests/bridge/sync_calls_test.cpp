// Synchronous calls over POST /call: the page protocol's requests and replies, values as a
// page's script engine saw them.
#include <gtest/gtest.h>

#include "bridge_fixture.h"

namespace bridgetest {
namespace {

using boundary::CO_E_CLASSSTRING;
using boundary::CTL_E_SETNOTSUPPORTED;

TEST_F(BridgeTest, CreatesCallsAndReadsSynchronously) {
  std::unique_ptr<Page> page = OpenPage();
  json created = page->Value({{"op", "create"}, {"class", "CORVANE.CorvaneCtrl.1"}});
  ASSERT_EQ(created, json::parse(R"({"object":1})"));
  EXPECT_EQ(bridge_->DocumentCount(), 1u);
  EXPECT_EQ(page->Value({{"op", "get"}, {"object", 1}, {"name", "sCPID"}}), "1");
  EXPECT_EQ(page->Value({{"op", "put"}, {"object", 1}, {"name", "bOpenLog"}, {"value", true}}),
            nullptr);
  EXPECT_EQ(page->Value({{"op", "get"}, {"object", 1}, {"name", "bOpenLog"}}), true);
  EXPECT_EQ(page->Value({{"op", "get"}, {"object", 1}, {"name", "LocalPort"}}),
            0);  // a short, before Initialize
  // A null string reaches the page as "" (a directory query that reached no server).
  EXPECT_EQ(
      page->Value(
          {{"op", "call"}, {"object", 1}, {"name", "GetTalkingAgentsInGroup"}, {"args", {"1"}}}),
      "");
  // Failures carry the signed code a script saw.
  json readOnly =
      page->Value({{"op", "put"}, {"object", 1}, {"name", "sCPID"}, {"value", "2"}})["error"];
  EXPECT_EQ(readOnly["code"], CTL_E_SETNOTSUPPORTED);
  json unknown = page->Value({{"op", "create"}, {"class", "No.Such.Class"}})["error"];
  EXPECT_EQ(unknown["code"], CO_E_CLASSSTRING);
  EXPECT_FALSE(unknown["message"].get<std::string>().empty());
  EXPECT_EQ(page->Value({{"op", "release"}, {"object", 1}}), true);
}

// An object element's <param> children are the control's property bag: texts by name.
TEST_F(BridgeTest, ParamsAreLoadedAsThePropertyBag) {
  std::unique_ptr<Page> page = OpenPage();
  EXPECT_EQ(page->Value({{"op", "create"},
                         {"class", "CORVANE.CorvaneCtrl.1"},
                         {"params", {{"_ExtentX", "2646"}, {"_ExtentY", "529"}}}}),
            json::parse(R"({"object":1})"));
  EXPECT_EQ(page->Value({{"op", "create"},
                         {"class", "CORVANE.CorvaneCtrl.1"},
                         {"params", {{"_ExtentX", 2646}}}})["error"]["code"],
            boundary::E_INVALIDARG);
}

}  // namespace
}  // namespace bridgetest
