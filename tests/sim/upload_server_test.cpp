// The upload server simulator: its side of the upload exchange, where it stores files, and the
// faults tests can script.
#include "sim/upload_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "support/file_text.h"
#include "support/test_dispatch.h"

namespace {

namespace fs = std::filesystem;
using sim::UploadScript;

constexpr char kAddress[] = "127.0.0.40";

// Writes the high half of each byte first, in capitals: 'z' (0x7A) becomes "7A". The loop variable
// is unsigned so that bytes from 0x80 up do not give a negative index.
std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned char c : bytes) {
    text += kDigits[c >> 4];
    text += kDigits[c & 15];
  }
  return text;
}

// Builds the expected reply frame: FF, then FD before each name and each value, then FE. Both are
// hex text here, unlike the plain path in a request, so result/OK becomes FD 726573756C74 FD 4F4B.
std::string Reply(std::vector<std::pair<std::string, std::string>> pairs) {
  std::string reply = "\xFF";
  for (auto& [name, value] : pairs) reply += "\xFD" + Hex(name) + "\xFD" + Hex(value);
  return reply + "\xFE";
}

// A request as the client sends it, with the content cut into chunks of `chunk` bytes.
std::string Request(const std::string& path, const std::string& content, size_t chunk) {
  // The literals are split after each escape because \x takes as many hex digits as follow:
  // "\xFFfilename" would read the 'f' as part of the number.
  std::string request =
      "\xFF"
      "filename\xFD" +
      path +
      "\xFD"
      "data\xFD";
  // `chunk` counts content bytes, which take twice as many characters on the wire. Five bytes in
  // chunks of 3 give 6 digits, FC, 4 digits, FC. Empty content gives no chunk at all.
  for (size_t at = 0; at < content.size(); at += chunk)
    request += Hex(content.substr(at, chunk)) + "\xFC";
  return request + "\xFE";
}

// A plain client connection to the simulator.
class Client {
 public:
  explicit Client(uint16_t port, const char* address = kAddress) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &peer.sin_addr);
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&peer), sizeof peer), 0);
  }
  ~Client() { ::close(fd_); }

  // Expects the server to take everything. Use Offer for a request the server may refuse and close
  // half way.
  void Send(const std::string& bytes) {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // As much of `bytes` as the server takes before it closes; false when it closed first.
  bool Offer(const std::string& bytes) {
    for (size_t at = 0; at < bytes.size();) {
      pollfd wait{fd_, POLLOUT, 0};
      if (::poll(&wait, 1, testsupport::kDeadlockLimit.count() * 1000) != 1)
        testsupport::FailOnDeadlock("writing to the upload server");
      // MSG_DONTWAIT keeps the send from blocking on a server that has stopped reading; the poll
      // above does the waiting, and with a limit. Each call offers 64 KiB at most.
      ssize_t sent = ::send(fd_, bytes.data() + at, std::min<size_t>(bytes.size() - at, 1 << 16),
                            MSG_NOSIGNAL | MSG_DONTWAIT);
      // The socket buffer filled up again or a signal came in. `at` has not moved, so the same
      // bytes are offered once more after the next poll.
      if (sent < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (sent <= 0) return false;
      at += static_cast<size_t>(sent);
    }
    return true;
  }
  // Closes just the sending half: the server sees the end of the request, while the client can
  // still read the reply.
  void EndSending() { ::shutdown(fd_, SHUT_WR); }
  // Exactly `count` bytes, or fewer when the server closes first.
  std::string Read(size_t count = SIZE_MAX) {
    std::string bytes;
    char buffer[4096];
    // With the default count the loop ends when the server closes, so a plain Read() also checks
    // that it does close. One that stays open is reported as a deadlock.
    while (bytes.size() < count) {
      pollfd wait{fd_, POLLIN, 0};
      if (::poll(&wait, 1, testsupport::kDeadlockLimit.count() * 1000) != 1)
        testsupport::FailOnDeadlock("reading from the upload server");
      // Asks for no more than is still wanted, so bytes after `count` stay in the socket for the
      // next call. Read(1) can thus take a single acknowledgement and leave the reply behind it.
      ssize_t got = ::recv(fd_, buffer, std::min(sizeof buffer, count - bytes.size()), 0);
      if (got <= 0) break;
      bytes.append(buffer, static_cast<size_t>(got));
    }
    return bytes;
  }

 private:
  int fd_ = -1;
};

// Starts a server on a root folder of its own for each test. Derived fixtures change the protected
// settings in their constructors, because SetUp builds the server from them and later changes
// would have no effect.
class UploadServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The root lies one level below a folder named after the process, so a file that escaped by
    // one ".." would land where the tests can look for it and TearDown removes it.
    root_ = fs::temp_directory_path() / ("upload-sim-" + std::to_string(::getpid())) / "root";
    fs::create_directories(root_);
    // The values are given by position and must follow the field order of UploadOptions. Port 0
    // lets the system choose, so tests ask server_->Port().
    server_ = std::make_unique<sim::UploadServer>(sim::UploadOptions{
        address_, 0, root_.string(), 1 << 20, record_, onUpload_, idleLimit_, maxConnections_});
    std::string error;
    ASSERT_TRUE(server_->Start(&error)) << error;
  }
  void TearDown() override {
    // The server stops first, so that no connection is still writing into the folder while it is
    // removed.
    server_->Stop();
    fs::remove_all(root_.parent_path());
  }

  sim::UploadRecord OnlyUpload() {
    // A record can appear after the client has read its reply, hence the wait. When none came, an
    // empty record is returned instead of indexing an empty vector.
    EXPECT_TRUE(server_->WaitForUploads(1, testsupport::kDeadlockLimit));
    std::vector<sim::UploadRecord> uploads = server_->Uploads();
    EXPECT_EQ(uploads.size(), 1u);
    return uploads.empty() ? sim::UploadRecord{} : uploads[0];
  }

  // What is left in the root besides the stored files: part files of requests not ended.
  size_t PartFiles() const {
    size_t parts = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root_))
      if (entry.path().extension() == ".part") ++parts;
    return parts;
  }

  const char* address_ = kAddress;
  bool record_ = true;
  std::function<void(const sim::UploadRecord&)> onUpload_;
  std::chrono::milliseconds idleLimit_ = std::chrono::seconds(60);
  size_t maxConnections_ = 64;
  fs::path root_;
  std::unique_ptr<sim::UploadServer> server_;
};

TEST(UploadPaths, StaysInsideTheRoot) {
  fs::path root = fs::temp_directory_path() / ("upload-paths-" + std::to_string(::getpid()));
  fs::create_directories(root);
  // The table shows the mapping: both slashes separate, a drive letter becomes a folder, leading
  // separators and "." fall away. Any ".." is refused, even in "x\.." which would not leave the
  // root, and so is a path that names no file.
  struct Case {
    std::string remote;
    std::string stored;  // relative to the root; "" when refused
  } cases[] = {
      {"a.txt", "a.txt"},
      {"d:\\a.txt", "d/a.txt"},
      {"D:/x/y.bin", "D/x/y.bin"},
      {"\\\\server\\share\\f", "server/share/f"},
      {"/etc/passwd", "etc/passwd"},
      {"x\\.\\y", "x/y"},
      {"..\\..\\escape.txt", ""},
      {"x/../../escape.txt", ""},
      {"x\\..", ""},
      {"", ""},
      {"d:", ""},
      {"\\", ""},
      {std::string("a\0b", 3), ""},
  };
  for (const Case& c : cases) {
    std::string why;
    std::string mapped = sim::MapRemotePath(root.string(), c.remote, &why);
    // A refusal is an empty result together with a reason; an empty result alone is not enough.
    if (c.stored.empty()) {
      EXPECT_EQ(mapped, "") << c.remote;
      EXPECT_NE(why, "") << c.remote;
    } else {
      // The mapping starts from the canonical root, as the temporary folder may itself be reached
      // through a link.
      EXPECT_EQ(mapped, (fs::canonical(root) / c.stored).string()) << c.remote;
    }
  }
  // A link inside the root does not lead out of it.
  fs::create_directory_symlink(fs::temp_directory_path(), root / "out");
  EXPECT_EQ(sim::MapRemotePath(root.string(), "out\\x.txt"), "");
  fs::remove_all(root);
}

// Both ways of looking a path up beneath the root refuse every link, whichever part it is.
TEST(UploadPaths, OpensBeneathAFolderNeverThroughALink) {
  fs::path top = fs::temp_directory_path() / ("upload-beneath-" + std::to_string(::getpid()));
  fs::path root = top / "root", outside = top / "outside";
  fs::create_directories(root / "real");
  fs::create_directories(outside);
  std::ofstream(root / "real" / "f") << "inside";
  std::ofstream(outside / "victim") << "original";
  fs::create_directory_symlink(outside, root / "out");
  fs::create_directory_symlink(root / "real", root / "in");
  // A link as the last part, to a file that exists. Opened for writing with O_TRUNC, it would
  // empty the victim if it were followed.
  fs::create_symlink(outside / "victim", root / "real" / "link");
  // The target of this link does not exist, so a create that followed it would make a new file
  // outside the root.
  fs::create_symlink(outside / "made", root / "real" / "dangling");
  const int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);

  // O_EXCL demands that the file is new. That is why "new" is removed after each round; the second
  // lookup would otherwise fail on it.
  constexpr int kCreate = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
  struct Case {
    std::vector<std::string> names;
    int flags;
    bool opens;
  } cases[] = {
      {{"real", "f"}, O_RDONLY, true},        {{"real", "new"}, kCreate, true},
      {{"out", "victim"}, O_RDONLY, false},   {{"out", "made"}, kCreate, false},
      {{"in", "f"}, O_RDONLY, false},         {{"real", "link"}, O_WRONLY | O_TRUNC, false},
      {{"real", "dangling"}, kCreate, false}, {{".."}, O_RDONLY | O_DIRECTORY, false},
  };
  // The same table runs through the kernel's own lookup, where it can be had, and through the walk
  // part by part. Both must give the same answers, whichever of them a system ends up using.
  for (auto lookup :
       {sim::BeneathLookup::kKernelWherePossible, sim::BeneathLookup::kComponentByComponent}) {
    for (const Case& c : cases) {
      int fd = sim::OpenBeneath(dir, c.names, c.flags, 0600, lookup);
      EXPECT_EQ(fd >= 0, c.opens) << c.names.back() << " " << static_cast<int>(lookup);
      if (fd >= 0) ::close(fd);
    }
    fs::remove(root / "real" / "new");
    // Folder making has to refuse links too: "out" is a link to a folder in first place, "link"
    // one to a file in the middle.
    EXPECT_LT(sim::MakeFoldersBeneath(dir, {"out", "made"}, lookup), 0);
    EXPECT_LT(sim::MakeFoldersBeneath(dir, {"real", "link", "x"}, lookup), 0);
    int made = sim::MakeFoldersBeneath(dir, {"a", "b"}, lookup);
    EXPECT_GE(made, 0);
    if (made >= 0) ::close(made);
    // New folders are open to their owner alone (0700).
    EXPECT_EQ(fs::status(root / "a" / "b").permissions(), fs::perms::owner_all);
    fs::remove_all(root / "a");
  }
  ::close(dir);
  EXPECT_EQ(testsupport::FileText(outside / "victim"), "original");
  // One entry means that the victim is still the only file there and that neither "made" nor a
  // folder was added.
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
  fs::remove_all(top);
}

TEST_F(UploadServerTest, AcknowledgesEachChunkStoresTheFileAndRepliesResult) {
  // The explicit length keeps the zero byte; together with 0xFF it shows that content may hold any
  // byte, as it travels as hex text.
  const std::string content("\x41\x00\xFF\x10\x7F", 5);
  Client client(server_->Port());
  std::string request = Request("d:\\in\\a.txt", content, 3);
  // The client waits for each chunk's acknowledgement before it sends on.
  size_t firstCheck = request.find('\xFC');
  // Sends up to and including the first FC. The server must answer this chunk before it has seen
  // any of the next.
  client.Send(request.substr(0, firstCheck + 1));
  EXPECT_EQ(client.Read(1), "\x06");
  size_t secondCheck = request.find('\xFC', firstCheck + 1);
  client.Send(request.substr(firstCheck + 1, secondCheck - firstCheck));
  EXPECT_EQ(client.Read(1), "\x06");
  // Only FE is left to send. Everything read from here to the close is the reply.
  client.Send(request.substr(secondCheck + 1));
  EXPECT_EQ(client.Read(), Reply({{"result", "OK"}, {"size", "5"}}));

  sim::UploadRecord upload = OnlyUpload();
  EXPECT_EQ(upload.raw, request);
  EXPECT_TRUE(upload.complete);
  EXPECT_EQ(upload.remotePath, "d:\\in\\a.txt");
  // Lengths are in hex digits as received: "4100FF" is 6 and "107F" is 4. storedBytes below counts
  // the 5 decoded bytes.
  EXPECT_EQ(upload.chunkLengths, (std::vector<size_t>{6, 4}));
  EXPECT_EQ(upload.fields,
            (std::vector<std::string>{"filename", "d:\\in\\a.txt", "data", Hex(content)}));
  EXPECT_EQ(upload.storedBytes, 5);
  EXPECT_EQ(upload.storedAt, (fs::canonical(root_) / "d" / "in" / "a.txt").string());
  EXPECT_EQ(testsupport::FileText(upload.storedAt), content);
}

TEST_F(UploadServerTest, RefusesAPathLeadingOutOfItsRoot) {
  Client client(server_->Port());
  client.Send(Request("..\\..\\escape.txt", "x", 512));
  // The chunk is acknowledged as usual and the refusal comes with the reply. `size` still reports
  // the one byte that was sent.
  EXPECT_EQ(client.Read(), "\x06" + Reply({{"result", "ERROR"}, {"size", "1"}}));
  sim::UploadRecord upload = OnlyUpload();
  EXPECT_EQ(upload.storedAt, "");
  EXPECT_NE(upload.refusal, "");
  // Two levels up from the root is the temporary folder, where the path would really lead; the
  // next check covers a stop after one level.
  EXPECT_FALSE(fs::exists(root_.parent_path().parent_path() / "escape.txt"));
  EXPECT_FALSE(fs::exists(root_.parent_path() / "escape.txt"));
}

TEST_F(UploadServerTest, RefusesContentThatIsNoHexText) {
  Client client(server_->Port());
  // "4G" has the length of one byte, but G is no hex digit. The chunk is still acknowledged, and
  // the refusal waits for the reply.
  client.Send(
      "\xFF"
      "filename\xFD"
      "bad.txt\xFD"
      "data\xFD"
      "4G\xFC\xFE");
  EXPECT_EQ(client.Read(), "\x06" + Reply({{"result", "ERROR"}, {"size", "1"}}));
  EXPECT_FALSE(fs::exists(root_ / "bad.txt"));
}

TEST_F(UploadServerTest, ScriptedFaults) {
  const std::string ok = Reply({{"result", "OK"}, {"size", "1"}});
  struct Case {
    const char* what;
    UploadScript script;
    std::string received;  // everything the client gets for a one-chunk request
  } cases[] = {
      {"normal", {}, "\x06" + ok},
      {"no acknowledgement", {.ackChunks = 0}, ""},
      {"close after the chunk", {.closeAfterChunks = 1}, ""},
      {"own acknowledgement byte", {.ackByte = 'K'}, "K" + ok},
      {"garbage before FF", {.beforeReply = "xy"}, "\x06xy" + ok},
      {"own pairs",
       {.pairs = std::vector<std::pair<std::string, std::string>>{{"result", "ok"}}},
       "\x06" + Reply({{"result", "ok"}})},
      {"raw reply",
       {.rawReply = std::string("\xFF\xFD"
                                "37")},
       "\x06\xFF\xFD"
       "37"},
      {"close without reply", {.closeWithoutReply = true}, "\x06"},
      {"hang after the request", {.hangAfterRequest = true}, "\x06"},
  };
  for (const Case& c : cases) {
    // The script is set before the client connects, so that the new connection runs under it.
    server_->Script(c.script);
    Client client(server_->Port());
    client.Send(Request("f.txt", "z", 512));
    // A server that waits for more sees the end of the request stream and lets go.
    client.EndSending();
    EXPECT_EQ(client.Read(), c.received) << c.what;
  }
}

TEST_F(UploadServerTest, HeldAcknowledgementGoesOnRelease) {
  // Holds back the acknowledgement of the second chunk; the first one is answered at once.
  server_->Script({.holdAckAt = 2});
  Client client(server_->Port());
  std::string request = Request("held.txt", "abcdef", 3);
  client.Send(request.substr(0, request.find('\xFC') + 1));
  EXPECT_EQ(client.Read(1), "\x06");
  client.Send(request.substr(request.find('\xFC') + 1));
  // Makes sure the second chunk has arrived before the release, so that there is an
  // acknowledgement to let go.
  ASSERT_TRUE(server_->WaitForChunks(2, testsupport::kDeadlockLimit));
  server_->ReleaseAcks();
  EXPECT_EQ(client.Read(), "\x06" + Reply({{"result", "OK"}, {"size", "6"}}));
}

TEST_F(UploadServerTest, StopEndsAConnectionThatWaits) {
  // Without an acknowledgement the connection stays open in the middle of its exchange, which is
  // the state Stop has to end.
  server_->Script({.ackChunks = 0});
  Client client(server_->Port());
  client.Send(Request("wait.txt", "abc", 512));
  ASSERT_TRUE(server_->WaitForChunks(1, testsupport::kDeadlockLimit));
  // Stop runs on another thread so that a hang is reported by Await and does not freeze the test.
  // TearDown calls Stop once more, so a second call must do no harm.
  auto stopped = testsupport::Async([&] { server_->Stop(); });
  testsupport::Await(stopped, "stopping the upload server");
  EXPECT_EQ(client.Read(), "");
  std::vector<sim::UploadRecord> uploads = server_->Uploads();
  ASSERT_EQ(uploads.size(), 1u);
  // A connection cut by Stop still leaves a record, marked as not complete, and no file.
  EXPECT_FALSE(uploads[0].complete);
  EXPECT_FALSE(fs::exists(root_ / "wait.txt"));
}

// The cases below, on an address of their own.
class UploadServerStoreTest : public UploadServerTest {
 protected:
  UploadServerStoreTest() { address_ = "127.0.0.166"; }
};

TEST_F(UploadServerStoreTest, StoresOnlyARequestThatEndedWithFE) {
  const std::string content = "abcdef";
  const std::string whole = Request("one.txt", content, 3);
  // The stored case comes last, because one.txt then exists and the earlier checks that it does
  // not would fail. The second case ends two digits into the second chunk, after "64" of "646566".
  struct Case {
    const char* what;
    std::string sent;
    bool stored;
  } cases[] = {
      {"every chunk but no FE", whole.substr(0, whole.size() - 1), false},
      {"cut inside a chunk", whole.substr(0, whole.find('\xFC') + 3), false},
      {"ended with FE", whole, true},
  };
  size_t ended = 0;
  for (const Case& c : cases) {
    {
      Client client(server_->Port(), address_);
      client.Send(c.sent);
      client.EndSending();
      client.Read();
    }
    // WaitForUploads takes the total since the server started, so `ended` grows by one with each
    // connection.
    ASSERT_TRUE(server_->WaitForUploads(++ended, testsupport::kDeadlockLimit)) << c.what;
    sim::UploadRecord upload = server_->Uploads().back();
    EXPECT_EQ(upload.complete, c.stored) << c.what;
    EXPECT_EQ(fs::exists(root_ / "one.txt"), c.stored) << c.what;
    EXPECT_EQ(upload.storedAt.empty(), !c.stored) << c.what;
    EXPECT_EQ(PartFiles(), 0u) << c.what;
  }
  EXPECT_EQ(testsupport::FileText(root_ / "one.txt"), content);

  // A request cut short while another one for the same path ends leaves that one's file alone.
  fs::remove(root_ / "two.txt");
  const std::string first = Request("two.txt", "first!", 3);
  const std::string second = Request("two.txt", "second", 3);
  {
    Client cut(server_->Port(), address_);
    cut.Send(first.substr(0, first.find('\xFC') + 1));
    // The acknowledgement proves that the server took the first chunk of this request before the
    // other one starts.
    EXPECT_EQ(cut.Read(1), "\x06");
    {
      Client whole(server_->Port(), address_);
      whole.Send(second);
      whole.EndSending();
      whole.Read();
    }
    ASSERT_TRUE(server_->WaitForUploads(++ended, testsupport::kDeadlockLimit));
    // Ends the cut request only after the other one is stored. Clearing it away must remove its
    // own part file and leave two.txt as it is.
    cut.EndSending();
    cut.Read();
  }
  ASSERT_TRUE(server_->WaitForUploads(++ended, testsupport::kDeadlockLimit));
  EXPECT_EQ(testsupport::FileText(root_ / "two.txt"), "second");
  EXPECT_EQ(PartFiles(), 0u);
}

class UploadServerUnrecordedTest : public UploadServerTest {
 protected:
  UploadServerUnrecordedTest() {
    address_ = "127.0.0.167";
    record_ = false;
    // Called on the server's connection threads, hence the lock. TearDown stops the server before
    // mutex_ and seen_ are destroyed, so no late call can reach them.
    onUpload_ = [this](const sim::UploadRecord& upload) {
      std::lock_guard lock(mutex_);
      seen_.push_back(upload);
    };
  }
  std::mutex mutex_;
  std::vector<sim::UploadRecord> seen_;
};

TEST_F(UploadServerUnrecordedTest, CountsAndHandsOnEachUploadWithoutKeepingIt) {
  std::string content(1000, '\0');
  // The pattern repeats every 251 bytes, which does not line up with the 256-byte chunks, so a
  // lost or swapped chunk changes the stored content.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i % 251);
  for (int i = 0; i < 3; ++i) {
    Client client(server_->Port(), address_);
    client.Send(Request("kept" + std::to_string(i) + ".bin", content, 256));
    client.EndSending();
    // 1000 bytes in chunks of 256 make three full chunks and one of 232, hence four
    // acknowledgements before the reply.
    EXPECT_EQ(client.Read(), std::string(4, '\x06') + Reply({{"result", "OK"}, {"size", "1000"}}));
  }
  ASSERT_TRUE(server_->WaitForUploads(3, testsupport::kDeadlockLimit));
  EXPECT_EQ(server_->UploadCount(), 3u);
  // With recording off the count still grows, but the server keeps no record; the callback is the
  // one way to see an upload.
  EXPECT_TRUE(server_->Uploads().empty());
  std::lock_guard lock(mutex_);
  ASSERT_EQ(seen_.size(), 3u);
  // Each connection hands its upload on from its own thread, after the reply: in any order.
  std::sort(seen_.begin(), seen_.end(),
            [](const auto& a, const auto& b) { return a.remotePath < b.remotePath; });
  for (size_t i = 0; i < seen_.size(); ++i) {
    const sim::UploadRecord& upload = seen_[i];
    EXPECT_EQ(upload.remotePath, "kept" + std::to_string(i) + ".bin");
    EXPECT_EQ(upload.chunks, 4u);
    EXPECT_EQ(upload.storedBytes, 1000);
    EXPECT_TRUE(upload.complete);
    // Nothing of the request itself is gathered.
    EXPECT_EQ(upload.raw, "");
    EXPECT_TRUE(upload.chunkLengths.empty());
    // The data field keeps its place in the list, but its text is left empty.
    EXPECT_EQ(upload.fields.back(), "");
    EXPECT_EQ(testsupport::FileText(upload.storedAt), content);
  }
}

class UploadServerLinkTest : public UploadServerTest {
 protected:
  UploadServerLinkTest() { address_ = "127.0.0.176"; }
};

// Links planted in the root, where the server creates, renames or walks: the upload is either
// stored as a plain file in the root or refused, and nothing outside is created or changed.
TEST_F(UploadServerLinkTest, LinksPlantedInTheRootNeverLeadOut) {
  const fs::path outside = root_.parent_path() / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "victim") << "original";
  fs::create_directories(root_ / "real");
  fs::create_directories(root_ / "d");
  // Links named like the part files of the next uploads (one serial per upload).
  auto partLinks = [&](const std::string& name, const fs::path& to) {
    // Sixteen serials are more than the seven uploads of this test, so whichever one an upload
    // gets, its part name is already taken by a link.
    for (int serial = 0; serial < 16; ++serial)
      fs::create_symlink(to, root_ / (name + "." + std::to_string(serial) + ".part"));
  };
  // Followed, this link would create a new file outside; the next one would overwrite an existing
  // file.
  partLinks("dangling.txt", outside / "made");
  partLinks("existing.txt", outside / "victim");
  // The final name itself is a link. The upload must replace the link with a plain file and not
  // write through it to the victim.
  fs::create_symlink(outside / "victim", root_ / "target.txt");
  fs::create_directory_symlink(outside, root_ / "out");
  fs::create_directory_symlink(root_ / "real", root_ / "in");
  fs::create_directory_symlink(outside, root_ / "d" / "sub");

  struct Case {
    const char* remote;
    bool stored;
  } cases[] = {
      {"dangling.txt", true},       {"existing.txt", true}, {"target.txt", true},
      {"out\\f.txt", false},        {"in\\f.txt", false},   {"d:\\sub\\f.txt", false},
      {"d:\\sub\\x\\f.txt", false},
  };
  const std::string content = "stored here";
  size_t ended = 0;
  for (const Case& c : cases) {
    {
      Client client(server_->Port(), address_);
      client.Send(Request(c.remote, content, 4));
      // Eleven bytes in chunks of 4 make 4, 4 and 3, so three acknowledgements come first, for
      // refused uploads as well.
      EXPECT_EQ(client.Read(),
                std::string(3, '\x06') + Reply({{"result", c.stored ? "OK" : "ERROR"},
                                                {"size", std::to_string(content.size())}}))
          << c.remote;
    }
    ASSERT_TRUE(server_->WaitForUploads(++ended, testsupport::kDeadlockLimit));
    sim::UploadRecord upload = server_->Uploads().back();
    EXPECT_EQ(upload.storedAt.empty(), !c.stored) << c.remote;
    // Each upload has either a place where it is stored or a reason for its refusal, never both.
    EXPECT_EQ(upload.refusal.empty(), c.stored) << c.remote << ": " << upload.refusal;
    if (c.stored) {
      fs::path stored = root_ / c.remote;
      EXPECT_EQ(upload.storedAt, (fs::canonical(root_) / c.remote).string());
      // symlink_status does not follow links, so a link left at this name would show up as one and
      // fail the check.
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(stored))) << c.remote;
      EXPECT_EQ(fs::symlink_status(stored).permissions(),
                fs::perms::owner_read | fs::perms::owner_write)
          << c.remote;
      EXPECT_EQ(testsupport::FileText(stored), content) << c.remote;
    }
  }
  EXPECT_EQ(testsupport::FileText(outside / "victim"), "original");
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
  // "in" leads to a folder inside the root and is refused all the same: the rule is no links, not
  // merely no way out.
  EXPECT_TRUE(fs::is_empty(root_ / "real"));
  // The only part files left are the planted links.
  for (const auto& entry : fs::recursive_directory_iterator(root_)) {
    if (entry.path().extension() == ".part") {
      EXPECT_TRUE(entry.is_symlink()) << entry.path();
    }
  }
}

// What the request's format has no room for is refused at once with the failure reply and the
// connection closed, without being gathered.
TEST_F(UploadServerTest, RefusesWhatIsNoUploadAtOnce) {
  const std::string header =
      "\xFF"
      "filename\xFD"
      "cut.txt\xFD"
      "data\xFD";
  struct Case {
    const char* what;
    std::string sent;
    // Content bytes decoded before the refusal, as reported in the reply's size. Only the third
    // case has any: "41" is one byte; in the second the same digits belong to a field that is not
    // the data.
    int64_t decoded;
  } cases[] = {
      {"separators", "\xFF" + std::string(100000, '\xFD'), 0},
      {"fields of other names", "\xFF" + std::string("name\xFDx\xFDother\xFD") + "41\xFC\xFE", 0},
      {"a field after the data", header + "41\xFD" + std::string(100000, '\xFD'), 1},
      {"a path of 5000 bytes",
       "\xFF"
       "filename\xFD" +
           std::string(5000, 'a') + "\xFD",
       0},
      {"check bytes in the path",
       "\xFF"
       "filename\xFD" +
           std::string(100000, '\xFC'),
       0},
  };
  size_t ended = 0;
  for (const Case& c : cases) {
    {
      Client client(server_->Port());
      // Offer and not Send, because the server may close before it has taken all of the 100000
      // bytes.
      client.Offer(c.sent);
      client.EndSending();
      // No acknowledgement comes before the reply, since none of these requests gets as far as a
      // chunk the server accepts.
      EXPECT_EQ(client.Read(), Reply({{"result", "ERROR"}, {"size", std::to_string(c.decoded)}}))
          << c.what;
    }
    ASSERT_TRUE(server_->WaitForUploads(++ended, testsupport::kDeadlockLimit)) << c.what;
    sim::UploadRecord upload = server_->Uploads().back();
    EXPECT_FALSE(upload.complete) << c.what;
    EXPECT_NE(upload.refusal, "") << c.what;
    // A well-formed request has four fields: filename, the path, data and the content. A flood of
    // separators must not add more to the record.
    EXPECT_LE(upload.fields.size(), 4u) << c.what;
    EXPECT_EQ(upload.storedAt, "") << c.what;
  }
  EXPECT_FALSE(fs::exists(root_ / "cut.txt"));
  EXPECT_EQ(PartFiles(), 0u);
}

// `agentdesk sim upload` in a process of its own, so that its peak memory can be read.
class SimulatorProcess {
 public:
  explicit SimulatorProcess(const std::vector<std::string>& args) {
    int in[2], out[2];
    // O_CLOEXEC keeps the child from inheriting the ends this process uses. If it held a copy of
    // in[1], closing input_ would never give it an end of input. The copies that dup2 makes on 0
    // and 1 stay open.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> argv = {AGENTDESK_TEST_HOST, "sim", "upload"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    // These pointers lead into the strings of argv, which must not change from here until the
    // spawn. The null after them ends the list.
    for (std::string& arg : argv) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    if (posix_spawn(&pid_, pointers[0], &actions, nullptr, pointers.data(), environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // Only the far ends are kept. With this process's copy of out[1] closed, Port sees the end of
    // the output when the child dies early.
    input_ = in[1];
    output_ = out[0];
  }
  ~SimulatorProcess() {
    if (input_ >= 0) ::close(input_);
    if (pid_ > 0) {
      // The end of its input stops it; a simulator that does not stop is killed.
      bool ended = testsupport::WaitUntil([&] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_; },
                                          testsupport::kDeadlockLimit);
      if (!ended) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
      }
      EXPECT_TRUE(ended) << "the simulator did not end with its input";
    }
    // Closed last, so that the simulator can still print while it ends without hitting a broken
    // pipe.
    if (output_ >= 0) ::close(output_);
  }

  // The port from the first line it prints, 0 when it did not start.
  uint16_t Port() {
    std::string line;
    char c;
    while (line.find('\n') == std::string::npos) {
      pollfd wait{output_, POLLIN, 0};
      if (::poll(&wait, 1, testsupport::kDeadlockLimit.count() * 1000) != 1 ||
          ::read(output_, &c, 1) != 1)
        return 0;
      line += c;
    }
    // The port is the number between the first colon and the first comma: a line holding ":8123,"
    // gives 8123.
    size_t colon = line.find(':'), comma = line.find(',');
    if (colon == std::string::npos || comma == std::string::npos) return 0;
    return static_cast<uint16_t>(std::stoi(line.substr(colon + 1, comma - colon - 1)));
  }

  // Its peak resident memory so far, in KiB.
  long PeakKiB() const {
    // VmHWM is the kernel's high-water mark of resident memory. substr(6) cuts off the label and
    // stol skips the blanks; -1 means the entry could not be read.
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
};

// Floods of frame bytes cost the simulator a bounded amount of memory, not one field per byte.
TEST(UploadSimulatorMemory, FloodsOfFrameBytesAreNotGathered) {
  const char* address = "127.0.0.177";
  fs::path root = fs::temp_directory_path() / ("upload-flood-" + std::to_string(::getpid()));
  SimulatorProcess simulator({"--address", address, "--port", "0", "--root", root.string()});
  const uint16_t port = simulator.Port();
  ASSERT_NE(port, 0);
  // Measured once the simulator is up, so that the difference leaves out the cost of starting. The
  // mark never falls, so one reading after both floods covers each of them.
  const long before = simulator.PeakKiB();
  ASSERT_GT(before, 0);
  // 8 MiB, or 8388608 separators, in each flood. The allowed growth of 16 MiB is twice that.
  constexpr size_t kFlood = size_t{8} << 20;
  const std::string floods[] = {
      "\xFF" + std::string(kFlood, '\xFD'),
      "\xFF"
      "filename\xFD"
      "f.txt\xFD"
      "data\xFD" +
          std::string(kFlood, '\xFD'),
  };
  for (const std::string& flood : floods) {
    Client client(port, address);
    client.Offer(flood);
    client.EndSending();
    EXPECT_EQ(client.Read(), Reply({{"result", "ERROR"}, {"size", "0"}}));
  }
  // Stored one field per byte, each flood would take hundreds of MiB.
  EXPECT_LT(simulator.PeakKiB() - before, 16 * 1024);
  fs::remove_all(root);
}

class UploadServerIdleTest : public UploadServerTest {
 protected:
  UploadServerIdleTest() {
    address_ = "127.0.0.178";
    idleLimit_ = std::chrono::milliseconds(100);
  }
};

// A connection that goes quiet is closed once the idle limit has passed, wherever it stopped.
TEST_F(UploadServerIdleTest, ClosesAConnectionThatGoesQuiet) {
  // With empty content the request is just the header and FE. Taking FE off leaves an open request
  // to which the cases add a chunk; 616263 is "abc".
  std::string header = Request("quiet.txt", "", 512);
  header.pop_back();  // all but FE
  struct Case {
    const char* what;
    UploadScript script;
    std::string sent;
    std::string received;
    bool stored;
  } cases[] = {
      {"nothing sent", {}, "", "", false},
      {"inside the fields",
       {},
       "\xFF"
       "filename\xFD"
       "qu",
       "",
       false},
      {"after a chunk", {}, header + "616263\xFC", "\x06", false},
      {"while no acknowledgement comes", {.ackChunks = 0}, header + "616263\xFC", "", false},
      {"while the server hangs after the request",
       {.hangAfterRequest = true},
       Request("hung.txt", "abc", 512),
       "\x06",
       true},
  };
  size_t ended = 0;
  for (const Case& c : cases) {
    server_->Script(c.script);
    Client client(server_->Port(), address_);
    client.Send(c.sent);
    // Read ends at the server's close; a server that never closes fails it as a deadlock.
    EXPECT_EQ(client.Read(), c.received) << c.what;
    // A connection that sent nothing still counts as an upload, so the total rises with every
    // case. The last case is stored although no reply went out, because its request did end with
    // FE.
    ASSERT_TRUE(server_->WaitForUploads(++ended, testsupport::kDeadlockLimit)) << c.what;
    EXPECT_EQ(server_->Uploads().back().storedAt.empty(), !c.stored) << c.what;
  }
  EXPECT_FALSE(fs::exists(root_ / "quiet.txt"));
  EXPECT_EQ(PartFiles(), 0u);
}

// Linux lists one entry per thread in this folder.
size_t ThreadsOfThisProcess() {
  return static_cast<size_t>(
      std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

class UploadServerCapTest : public UploadServerTest {
 protected:
  // The idle limit is what frees a place held by a quiet connection. With 4 places, the 24 idle
  // clients take six rounds of 100 ms, so the real upload gets its turn after well under a second
  // or so.
  UploadServerCapTest() {
    address_ = "127.0.0.179";
    idleLimit_ = std::chrono::milliseconds(100);
    maxConnections_ = 4;
  }
};

// Connections beyond the cap wait until one ends; the server's threads stay at the cap, and every
// connection is served in the end, a real upload after many idle ones included.
TEST_F(UploadServerCapTest, ServesPastTheCapWithBoundedThreads) {
  std::atomic<bool> sampling{true};
  std::atomic<size_t> most{0};
  std::thread sampler([&] {
    while (sampling.load()) {
      size_t now = ThreadsOfThisProcess();
      // Only this thread writes `most`, so a separate load and store lose no value.
      if (now > most.load()) most = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // Counted with the sampler and the server already running, so that the difference is the
  // connection threads alone.
  const size_t before = ThreadsOfThisProcess();
  const std::string request = Request("real.txt", "the real one", 4);
  const std::string firstChunk = request.substr(0, request.find('\xFC') + 1);
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < 24; ++i) {
    idle.push_back(std::make_unique<Client>(server_->Port(), address_));
    idle.back()->Send(firstChunk);
  }
  Client real(server_->Port(), address_);
  real.Send(request);
  // Twelve bytes in chunks of 4 give three acknowledgements. The whole request is sent at once and
  // waits in the socket until a place is free.
  EXPECT_EQ(real.Read(), std::string(3, '\x06') + Reply({{"result", "OK"}, {"size", "12"}}));
  size_t after = ThreadsOfThisProcess();
  // One acknowledgement and then the close shows that each idle connection was served in its turn
  // and not just dropped.
  for (auto& client : idle) EXPECT_EQ(client->Read(), "\x06");
  sampling = false;
  sampler.join();
  // One more for a moment: a thread just joined may still be listed.
  EXPECT_LE(std::max(most.load(), after), before + maxConnections_ + 1);
  EXPECT_EQ(testsupport::FileText(root_ / "real.txt"), "the real one");
}

}  // namespace
