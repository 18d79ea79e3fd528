// Documents: each its own session, its objects released when its WebSocket closes or when it
// never opened one.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "bridge_fixture.h"
#include "support/loopback.h"

namespace bridgetest {
namespace {

// Whether a TCP port of all addresses can be bound (a listener that held it has let it go).
bool PortFree(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return bound;
}

json Request(int64_t id, json request) {
  json message{{"id", id}};
  message.update(request);
  return message;
}

// An agent control listening on a port of the system's choice: create it, initialize it, read the
// port. Each step's expected answer; the port's is null.
std::vector<std::pair<json, json>> ListeningControlSteps() {
  return {
      {Request(1, {{"op", "create"}, {"class", "CORVANE.CorvaneCtrl.1"}}),
       json::parse(R"({"object":1})")},
      {Request(2, {{"op", "call"},
                   {"object", 1},
                   {"name", "Initialize3"},
                   {"args", {testsupport::TestAddress(5), testsupport::TestAddress(6), "0"}}}),
       true},
      {Request(3, {{"op", "get"}, {"object", 1}, {"name", "LocalPort"}}), nullptr},
  };
}

// The steps over a document's WebSocket; the port.
uint16_t ListenOver(Socket& socket) {
  json answer;
  for (const auto& [request, expected] : ListeningControlSteps()) {
    socket.Send(request);
    answer = socket.Receive().value_or(json())["ok"];
    if (!expected.is_null()) {
      EXPECT_EQ(answer, expected);
    }
  }
  return answer.get<uint16_t>();
}

// The steps as synchronous calls of a page; the port.
uint16_t ListenOver(Page& page) {
  json answer;
  for (const auto& [request, expected] : ListeningControlSteps()) {
    answer = page.Value(request);
    if (!expected.is_null()) {
      EXPECT_EQ(answer, expected);
    }
  }
  return answer.get<uint16_t>();
}

class DocumentsTest : public BridgeTest {};

TEST_F(DocumentsTest, AClosedWebSocketReleasesItsDocumentsObjects) {
  Socket socket;
  ASSERT_TRUE(socket.Open(Port(), token_, kOrigin, "document-websocket-1"));
  uint16_t port = ListenOver(socket);
  ASSERT_NE(port, 0);
  EXPECT_FALSE(PortFree(port));
  EXPECT_EQ(bridge_->DocumentCount(), 1u);
  socket.Close();
  ASSERT_TRUE(AllReleased());
  EXPECT_TRUE(PortFree(port));
  // The document does not come back: a late call of it is told it has ended.
  std::unique_ptr<Page> late = OpenPage("document-websocket-1");
  Reply reply = late->Post(Request(4, {{"op", "get"}, {"object", 1}, {"name", "sCPID"}}));
  EXPECT_EQ(reply.status, 410u);
  EXPECT_EQ(reply.Json()["error"]["code"], boundary::RPC_E_DISCONNECTED);
  EXPECT_EQ(bridge_->DocumentCount(), 0u);
}

TEST_F(DocumentsTest, ClosingAllDocumentsReleasesTheirObjectsAndClosesTheirWebSockets) {
  Socket socket;
  ASSERT_TRUE(socket.Open(Port(), token_, kOrigin, "document-websocket-2"));
  uint16_t port = ListenOver(socket);
  bridge_->CloseAllDocuments();
  EXPECT_EQ(bridge_->DocumentCount(), 0u);
  EXPECT_TRUE(PortFree(port));
  EXPECT_EQ(socket.Receive(), std::nullopt);
}

// The browser tells of a document that went before its WebSocket came (a frame removed at once).
TEST_F(DocumentsTest, ADocumentTheBrowserLetGoIsReleasedWithoutItsWebSocketAndStaysEnded) {
  std::unique_ptr<Page> page = OpenPage("document-posts-only");
  uint16_t port = ListenOver(*page);
  bridge_->EndDocument("document-posts-only");
  // Well before the 30 s a document without a WebSocket is given.
  ASSERT_TRUE(AllReleased());
  EXPECT_TRUE(PortFree(port));
  // Neither it nor one let go before its first request can start again.
  bridge_->EndDocument("document-never-seen");
  for (const char* document : {"document-posts-only", "document-never-seen"}) {
    Reply reply = OpenPage(document)->Post(
        Request(1, {{"op", "create"}, {"class", "CORVANE.CorvaneCtrl.1"}}));
    EXPECT_EQ(reply.status, 410u) << document;
  }
  EXPECT_EQ(bridge_->DocumentCount(), 0u);
}

class GraceTest : public BridgeTest {
 protected:
  // Long enough for the test's own requests on a loaded machine, short for the test's wait.
  GraceTest() : BridgeTest(std::chrono::seconds(2)) {}
};

TEST_F(GraceTest, ADocumentThatNeverOpensItsWebSocketIsReleased) {
  std::unique_ptr<Page> page = OpenPage();
  uint16_t port = ListenOver(*page);
  ASSERT_TRUE(AllReleased());
  EXPECT_TRUE(PortFree(port));
}

}  // namespace
}  // namespace bridgetest
