// The static web server of the simulators: files beneath its root and nothing else, and its
// bounds on what a request may be.
#include "sim/web_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// Each test talks to a real server on a loopback address, started by SetUp over a scratch folder
// and stopped by TearDown before that folder goes. Requests are written as raw bytes to a plain
// socket, so no client library tidies a malformed target or head on the way. Get builds a request,
// Exchange sends it on a fresh connection and gathers the reply, and Status and Body cut that
// reply apart.
constexpr char kAddress[] = "127.0.0.61";

class WebServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folders.
    base_ = fs::temp_directory_path() / ("agentdesk-web-" + std::to_string(getpid()));
    fs::remove_all(base_);
    fs::create_directories(base_ / "root" / "desk");
    std::ofstream(base_ / "root" / "index.html") << "<p>home</p>";
    std::ofstream(base_ / "root" / "desk" / "index.html") << "<p>desk</p>";
    std::ofstream(base_ / "root" / "desk" / "desk.js") << "var x = 1;";
    std::ofstream(base_ / "root" / "a b.css") << "p {}";
    std::ofstream(base_ / "secret.txt") << "outside";
    // This link leads out of the root and must be refused; the relative one below resolves from
    // its own folder to root/desk/desk.js and must be served.
    fs::create_symlink(base_ / "secret.txt", base_ / "root" / "link.txt");
    fs::create_symlink("desk/desk.js", base_ / "root" / "inner-link.js");
    sim::WebOptions options;
    options.address = kAddress;
    options.root = (base_ / "root").string();
    // ConnectionsBeyondTheBoundAreClosedUnread holds exactly this many connections open, so change
    // both together.
    options.maxConnections = 4;
    server_ = std::make_unique<sim::WebServer>(options);
    std::string error;
    ASSERT_TRUE(server_->Start(&error)) << error;
  }
  void TearDown() override {
    server_.reset();
    fs::remove_all(base_);
  }

  int Connect() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(server_->Port());
    inet_pton(AF_INET, kAddress, &to.sin_addr);
    // ASSERT_EQ would not compile here, as it needs a function returning void; after a failed
    // connect the caller still gets the descriptor to close.
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    return fd;
  }
  // Sends `request` and reads until the server closes or 5 s pass.
  std::string Exchange(const std::string& request) {
    int fd = Connect();
    // Without MSG_NOSIGNAL, a server that has already closed the connection would end the test
    // process with SIGPIPE.
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string reply;
    char buffer[4096];
    // The 5 s limit starts anew after each read. A close (0) and a reset (-1) both end the loop,
    // keeping what has arrived.
    for (pollfd ready{fd, POLLIN, 0}; poll(&ready, 1, 5000) > 0;) {
      ssize_t got = read(fd, buffer, sizeof buffer);
      if (got <= 0) break;
      reply.append(buffer, static_cast<size_t>(got));
    }
    close(fd);
    return reply;
  }
  std::string Get(const std::string& target, const std::string& method = "GET") {
    return Exchange(method + " " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  }
  // "HTTP/1.1 " takes nine characters, so "HTTP/1.1 200 OK" gives "200". An empty reply makes
  // substr throw std::out_of_range.
  static std::string Status(const std::string& reply) { return reply.substr(9, 3); }
  static std::string Body(const std::string& reply) {
    size_t end = reply.find("\r\n\r\n");
    return end == std::string::npos ? "" : reply.substr(end + 4);
  }

  fs::path base_;
  std::unique_ptr<sim::WebServer> server_;
};

TEST_F(WebServerTest, ServesTheFilesBeneathItsRootOnly) {
  // A path that leaves the root looks just like a missing file, 404, while a zero byte or a
  // cut-off escape is 400. The absolute path case starts with two slashes.
  const struct {
    std::string target;
    std::string status;
    std::string body;
  } cases[] = {
      {"/", "200", "<p>home</p>"},
      {"/desk/", "200", "<p>desk</p>"},
      {"/desk", "200", "<p>desk</p>"},
      {"/desk/desk.js?v=2", "200", "var x = 1;"},
      {"/a%20b.css", "200", "p {}"},
      {"/inner-link.js", "200", "var x = 1;"},
      {"/../secret.txt", "404", "not found\n"},
      {"/desk/%2e%2e/%2e%2e/secret.txt", "404", "not found\n"},
      {"/link.txt", "404", "not found\n"},
      {"/" + (base_ / "secret.txt").string(), "404", "not found\n"},
      {"/nothing.html", "404", "not found\n"},
      {"/a%00.html", "400", "not a path\n"},
      {"/a%4", "400", "not a path\n"},
  };
  for (const auto& c : cases) {
    std::string reply = Get(c.target);
    EXPECT_EQ(Status(reply), c.status) << c.target;
    EXPECT_EQ(Body(reply), c.body) << c.target;
  }
  EXPECT_NE(Get("/desk/desk.js").find("Content-Type: text/javascript; charset=utf-8\r\n"),
            std::string::npos);
  EXPECT_NE(Get("/").find("Cache-Control: no-store\r\n"), std::string::npos);
}

TEST_F(WebServerTest, OnlyGetAndHeadAreAnswered) {
  std::string head = Get("/desk/desk.js", "HEAD");
  EXPECT_EQ(Status(head), "200");
  // "var x = 1;" is 10 bytes: HEAD reports the length GET would send.
  EXPECT_NE(head.find("Content-Length: 10\r\n"), std::string::npos);
  EXPECT_EQ(Body(head), "");
  std::string post = Get("/", "POST");
  EXPECT_EQ(Status(post), "405");
  EXPECT_NE(post.find("Allow: GET, HEAD\r\n"), std::string::npos);
}

TEST_F(WebServerTest, ARequestOverItsBoundsIsRefused) {
  // The head is well formed, so only its length can earn the 400.
  std::string longHead =
      "GET / HTTP/1.1\r\nHost: x\r\nX-Fill: " + std::string(9000, 'a') + "\r\n\r\n";
  EXPECT_EQ(Status(Exchange(longHead)), "400");
  EXPECT_EQ(Status(Exchange("GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello")), "400");
  EXPECT_EQ(Status(Exchange("NONSENSE\r\n\r\n")), "400");
}

TEST_F(WebServerTest, ConnectionsBeyondTheBoundAreClosedUnread) {
  std::vector<int> held;
  // A connect can succeed before the server accepts it, so four descriptors alone don't prove that
  // the bound is reached.
  for (int i = 0; i < 4; ++i) held.push_back(Connect());
  // The server has taken the four once it answers on one of them.
  std::string request = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  send(held[0], request.data(), request.size(), MSG_NOSIGNAL);
  char buffer[512];
  pollfd ready{held[0], POLLIN, 0};
  ASSERT_GT(poll(&ready, 1, 5000), 0);
  ASSERT_GT(read(held[0], buffer, sizeof buffer), 0);
  // The fifth connection gets no error status, just a close, hence an empty reply.
  EXPECT_EQ(Get("/"), "");
  for (int fd : held) close(fd);
  std::string reply;
  for (int attempt = 0; attempt < 100 && reply.empty(); ++attempt) {
    usleep(20'000);
    reply = Get("/");  // the server notices the closed ones as it reads them
  }
  EXPECT_EQ(Status(reply), "200");
}

}  // namespace
