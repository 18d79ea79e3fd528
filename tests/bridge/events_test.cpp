// Events of a document: numbered, in order, carried with the answers of synchronous calls and
// sent over the document's WebSocket under the same numbers.
#include <gtest/gtest.h>

#include "bridge_fixture.h"
#include "support/loopback.h"
#include "support/push_client.h"

namespace bridgetest {
namespace {

class EventsTest : public BridgeTest {
 protected:
  // An agent control of the page, advised and listening on a port of the system's choice for
  // pushes from `server`.
  uint16_t ListeningControl(Page& page, const std::string& server) {
    EXPECT_EQ(page.Value({{"op", "create"}, {"class", "CORVANE.CorvaneCtrl.1"}}),
              json::parse(R"({"object":1})"));
    EXPECT_EQ(page.Value({{"op", "advise"}, {"object", 1}}), true);
    EXPECT_EQ(page.Value({{"op", "call"},
                          {"object", 1},
                          {"name", "Initialize3"},
                          {"args", {server, testsupport::TestAddress(6), "0"}}}),
              true);
    return page.Value({{"op", "get"}, {"object", 1}, {"name", "LocalPort"}}).get<uint16_t>();
  }

  static std::vector<json> Receive(Socket& socket, size_t count) {
    std::vector<json> messages;
    while (messages.size() < count) {
      std::optional<json> message = socket.Receive();
      if (!message) break;
      messages.push_back(*message);
    }
    return messages;
  }
};

TEST_F(EventsTest, EventsRaisedBeforeASynchronousReplyComeWithItInOrder) {
  std::unique_ptr<Page> page = OpenPage();
  Socket socket;
  ASSERT_TRUE(socket.Open(Port(), token_, kOrigin, page->Document()));
  std::string server = testsupport::TestAddress(5);
  uint16_t port = ListeningControl(*page, server);
  ASSERT_TRUE(testsupport::PushTexts(server, port, {"MSG:one", "STS:two", "MSG:three"}));
  // The WebSocket shows when they have been raised.
  std::vector<json> raised = Receive(socket, 3);
  ASSERT_EQ(raised.size(), 3u);
  for (size_t i = 0; i < raised.size(); ++i) {
    EXPECT_EQ(raised[i]["event"], "OnReceiveEvent");
    EXPECT_EQ(raised[i]["object"], 1);
    EXPECT_EQ(raised[i]["seq"], i + 1);
    // A null string of an event reaches the page as "".
    for (const json& arg : raised[i]["args"]) EXPECT_TRUE(arg.is_string()) << raised[i].dump();
  }
  EXPECT_EQ(raised[0]["args"][0], "one");
  EXPECT_EQ(raised[1]["args"][1], "two");
  // A page that has delivered none of them gets all three before the reply, in order.
  page->seen = 0;
  json answer = page->Sync({{"op", "get"}, {"object", 1}, {"name", "sCPID"}});
  EXPECT_EQ(answer["events"], json(raised));
  EXPECT_EQ(answer["reply"]["ok"], "1");
  // Those the page has delivered already are left out, and none comes twice.
  page->seen = 1;
  EXPECT_EQ(page->Sync({{"op", "get"}, {"object", 1}, {"name", "sCPID"}})["events"],
            json::array({raised[1], raised[2]}));
  EXPECT_EQ(page->Sync({{"op", "get"}, {"object", 1}, {"name", "sCPID"}})["events"], json::array());
}

TEST_F(EventsTest, EventsBeforeTheWebSocketOpensComeOverItWithTheSameNumbers) {
  std::unique_ptr<Page> page = OpenPage();
  std::string server = testsupport::TestAddress(5);
  uint16_t port = ListeningControl(*page, server);
  ASSERT_TRUE(testsupport::PushTexts(server, port, {"MSG:one", "MSG:two"}));
  json carried = json::array();
  ASSERT_TRUE(testsupport::WaitUntil([&] {
    page->seen = 0;
    carried = page->Sync({{"op", "get"}, {"object", 1}, {"name", "bLogon"}})["events"];
    return carried.size() == 2;
  }));
  Socket socket;
  ASSERT_TRUE(socket.Open(Port(), token_, kOrigin, page->Document()));
  EXPECT_EQ(json(Receive(socket, 2)), carried);
}

}  // namespace
}  // namespace bridgetest
