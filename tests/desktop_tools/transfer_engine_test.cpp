// The upload transfer step by step against the upload server simulator on loopback: the bytes on
// the wire, the reply, every outcome code, the events and the trace texts.
#include "transfer_engine.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <thread>

#include "upload_fixture.h"
#include "upload_reply.h"

namespace {

using namespace sendaro;
using sim::UploadScript;
using uploadtest::Hex;
using uploadtest::Reply;

// Runs the engine against a simulated server and compares the raw bytes the server recorded with
// frames built by hand. A typical case scripts the server, makes a fresh engine, runs it, closes
// it, and then reads the outcome, the fired statuses and the server's record. FailingSockets slips
// in where a chosen socket call has to fail, and a second thread runs the transfer where the test
// must act in the middle of it. Records are fetched by their position, so looping tests advance
// one index per connection.
constexpr char kAddress[] = "127.0.0.41";
// FF opens the request and FD ends each field. The literal is split because a hex escape takes in
// every hex digit after it, and the "f" of "filename" is one.
const std::string kHeader =
    "\xFF"
    "filename\xFD";

// Keeps a copy of each status in the order fired. Nothing locks the list, so tests read it only
// once the transfer has ended.
struct Fired final : TransferHook {
  void Fire(const char* status) override { statuses.push_back(status); }
  std::vector<std::string> statuses;
};

// Real sockets, with one chosen send or receive made to fail without touching the wire.
class FailingSockets : public SocketLayer {
 public:
  // 0 lets every send through, because the counter is raised before the comparison and so starts
  // at 1.
  int failSend = 0;     // the n-th send fails (1 = the first)
  int failReceive = 0;  // the n-th receive fails
  bool failOpen = false;

  int Open() override { return failOpen ? -1 : SocketLayer::Open(); }
  bool Send(int fd, const char* data, size_t size) override {
    // Only the n-th call fails and later ones go through again, which lets a test see whether the
    // engine still sends its end byte after a failed chunk.
    if (++sends_ == failSend) {
      errno = EIO;
      return false;
    }
    return SocketLayer::Send(fd, data, size);
  }
  ssize_t Receive(int fd, char* buffer, size_t size) override {
    if (++receives_ == failReceive) {
      errno = EIO;
      return -1;
    }
    return SocketLayer::Receive(fd, buffer, size);
  }

 private:
  // The counts run over the object's whole life and are never reset, so each case makes its own
  // FailingSockets.
  int sends_ = 0;
  int receives_ = 0;
};

class TransferEngineTest : public uploadtest::UploadFixture {
 protected:
  // The address is a parameter so that a derived fixture can run its server on another loopback
  // address.
  explicit TransferEngineTest(const char* address = kAddress) : UploadFixture(address) {}

  // Aims a transfer at the fixture's server. Tests that need a wrong address or port change that
  // one field in the result.
  TransferInputs Inputs(const std::string& localPath, const std::string& remotePath = "r.bin",
                        int32_t chunkSize = 512) {
    return {localPath, remotePath, address_, server_->Port(), chunkSize};
  }

  // Runs a transfer to its end, with the engine's file and connection closed afterwards as the
  // worker closes them.
  int Run(TransferEngine& engine, const TransferInputs& inputs) {
    // fired_ collects over all transfers a test runs through this helper. Tests that compare
    // statuses case by case call the engine directly with a Fired of their own, and then have to
    // call CloseAll themselves.
    int returned = engine.Run(inputs, fired_);
    engine.CloseAll();
    return returned;
  }

  Fired fired_;
};

TEST_F(TransferEngineTest, ThreeByteFilePutsExactlyItsRequestOnTheWire) {
  // The smallest reply that accepts a file.
  const std::string smallest =
      "\xFF\xFD\x37\x32\x36\x35\x37\x33\x37\x35\x36\x43\x37\x34\xFD\x34\x46\x34\x42\xFE";
  server_->Script({.rawReply = smallest});
  TransferEngine engine;
  // The explicit length keeps the zero byte, where a plain literal would end the string.
  std::string file = LocalFile("three.bin", std::string("\x41\x00\xFF", 3));
  EXPECT_EQ(Run(engine, Inputs(file, "d:\\a.txt", 512)), 0);
  EXPECT_EQ(engine.Outcome(), kTransferOk);
  EXPECT_EQ(engine.FileSize(), 3);
  EXPECT_EQ(engine.BytesSent(), 3);
  sim::UploadRecord upload = LastUpload();
  // The bytes 41, 00 and FF travel as the six upper-case digits "4100FF"; FC closes the chunk and
  // FE the request.
  EXPECT_EQ(upload.raw, kHeader +
                            "d:\\a.txt\xFD"
                            "data\xFD"
                            "4100FF\xFC\xFE");
  EXPECT_EQ(upload.reply, smallest);
}

TEST_F(TransferEngineTest, ChunksAndFramesFollowTheFileAndPath) {
  struct Case {
    const char* what;
    size_t size;
    int32_t chunkSize;
    std::string remotePath;
    // Lengths count hex digits, two for each byte of the file: 513 bytes in chunks of 256 are read
    // as 256, 256 and 1 and arrive as 512, 512 and 2.
    std::vector<size_t> chunkLengths;
    UploadScript script = {};
  } cases[] = {
      {"two full chunks, no empty third", 512, 256, "p", {512, 512}},
      {"a short last chunk", 513, 256, "p", {512, 512, 2}},
      {"an empty file", 0, 512, "e.txt", {}},
      // The simulator stores nothing without a name; this one accepts regardless.
      {"an empty remote path",
       3,
       512,
       "",
       {6},
       {.pairs = std::vector<std::pair<std::string, std::string>>{{"result", "OK"}}}},
  };
  size_t index = 0;
  for (const Case& c : cases) {
    std::string content = uploadtest::Pattern(c.size);
    server_->Script(c.script);
    TransferEngine engine;
    EXPECT_EQ(Run(engine, Inputs(LocalFile("f.bin", content), c.remotePath, c.chunkSize)), 0)
        << c.what;
    EXPECT_EQ(engine.Outcome(), kTransferOk) << c.what;
    sim::UploadRecord upload = Upload(index++);
    EXPECT_EQ(upload.chunkLengths, c.chunkLengths) << c.what;
    std::string data;
    // Rebuilds the data part chunk by chunk, each followed by FC. An empty file never enters the
    // loop, so FE directly follows the "data" field.
    for (size_t at = 0; at < content.size(); at += c.chunkSize)
      data += Hex(content.substr(at, c.chunkSize)) + "\xFC";
    EXPECT_EQ(upload.raw, kHeader + c.remotePath +
                              "\xFD"
                              "data\xFD" +
                              data + "\xFE")
        << c.what;
  }
}

TEST_F(TransferEngineTest, ReplyDecidesTheOutcome) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // A complete accepted reply from which the broken ones are cut: substr(1) drops its FF, and
  // leaving out the last byte drops its FE.
  const std::string ok = Reply({{"result", "OK"}});
  // The last "result" pair decides, and only an exact "OK" accepts. The field without end is one
  // byte over the limit on a connection that stays open, so the engine has to give up by the limit
  // and not by a close.
  struct Case {
    const char* what;
    UploadScript script;
    int32_t outcome;
  } cases[] = {
      {"accepted", {}, kTransferOk},
      {"\"ok\" in lower case", {.pairs = Pairs{{"result", "ok"}}}, kRefused},
      {"no \"result\" pair", {.pairs = Pairs{{"size", "3"}}}, kRefused},
      {"an empty reply", {.pairs = Pairs{}}, kRefused},
      {"a refusal", {.pairs = Pairs{{"result", "ERROR"}}}, kRefused},
      {"the later of two pairs refuses",
       {.pairs = Pairs{{"result", "OK"}, {"result", "NO"}}},
       kRefused},
      {"the later of two pairs accepts",
       {.pairs = Pairs{{"result", "NO"}, {"result", "OK"}}},
       kTransferOk},
      {"other pairs around it", {.pairs = Pairs{{"a", "1"}, {"result", "OK"}, {"b", ""}}}, 0},
      {"a value read up to its zero byte",
       {.pairs = Pairs{{"result", std::string("OK\0x", 4)}}},
       0},
      {"bytes before FF are skipped, frame bytes too",
       {.beforeReply = std::string("junk\xFD\xFE\x00", 7)},
       kTransferOk},
      {"a byte between FF and the first FD belongs to no field",
       {.rawReply = "\xFF"
                    "zz" +
                    ok.substr(1)},
       kTransferOk},
      {"a last field without a partner",
       {.rawReply = ok.substr(0, ok.size() - 1) + "\xFD" + Hex("x") + "\xFE"},
       kTransferOk},
      {"closed before FE", {.rawReply = ok.substr(0, ok.size() - 1)}, kNoReply},
      {"closed without a reply", {.closeWithoutReply = true}, kNoReply},
      {"a field without end",
       {.rawReply = "\xFF\xFD" + std::string(UploadReply::kMaxFieldBytes + 1, '4'),
        .hangAfterReply = true},
       kNoReply},
  };
  std::string file = LocalFile("three.bin", "abc");
  for (const Case& c : cases) {
    server_->Script(c.script);
    TransferEngine engine;
    int returned = Run(engine, Inputs(file));
    EXPECT_EQ(engine.Outcome(), c.outcome) << c.what;
    // A refusal and a missing reply both return -1; only Outcome tells them apart.
    EXPECT_EQ(returned, c.outcome == kTransferOk ? 0 : -1) << c.what;
  }
}

// The file is opened before the connection is tried, so a bad path gives kOpenFailed even with a
// good address. The address must be numeric: names are not looked up, not even "localhost".
TEST_F(TransferEngineTest, FailuresBeforeTheRequestEndTheTransferWithTheirCode) {
  std::string file = LocalFile("f.bin", "abc");
  struct Case {
    const char* what;
    std::string localPath;
    std::string serverIp;
    int32_t outcome;
  } cases[] = {
      {"a missing file", Missing(), kAddress, kOpenFailed},
      {"a folder", folder_.string(), kAddress, kOpenFailed},
      {"a host name", file, "localhost", kConnectFailed},
      {"another host name", file, "upload.example", kConnectFailed},
      {"no address", file, "", kConnectFailed},
  };
  for (const Case& c : cases) {
    TransferEngine engine;
    TransferInputs inputs = Inputs(c.localPath);
    inputs.serverIp = c.serverIp;
    EXPECT_EQ(Run(engine, inputs), -1) << c.what;
    EXPECT_EQ(engine.Outcome(), c.outcome) << c.what;
  }
  // fired_ has gathered over all the cases, so this shows that none of them got as far as
  // "sendfilebegin".
  EXPECT_TRUE(fired_.statuses.empty());
  EXPECT_TRUE(server_->Uploads().empty());

  // A socket that cannot be created has its own code, apart from a connection that fails.
  FailingSockets sockets;
  sockets.failOpen = true;
  TransferEngine engine(sockets);
  EXPECT_EQ(Run(engine, Inputs(file)), -1);
  EXPECT_EQ(engine.Outcome(), kNoSocket);
}

// Adding or taking away multiples of 65536 leaves the low 16 bits alone. With port 40000 the loop
// would pass 105536, 498752 and -25536, and all of them reach 40000.
TEST_F(TransferEngineTest, OnlyTheLowSixteenBitsOfThePortAreUsed) {
  std::string file = LocalFile("f.bin", "abc");
  for (int32_t port :
       {server_->Port() + 65536, server_->Port() + (7 << 16), server_->Port() - 65536}) {
    TransferEngine engine;
    TransferInputs inputs = Inputs(file);
    inputs.serverPort = port;
    EXPECT_EQ(Run(engine, inputs), 0) << port;
  }
  // A return of 0 alone would not show where the transfers went; the fixture's own server must
  // have recorded all three.
  EXPECT_EQ(Uploads(3).size(), 3u);
}

TEST_F(TransferEngineTest, AFailedStepOfTheDataPhaseStillEndsTheRequest) {
  // One send writes the header, then one each chunk's text with its FC.
  const std::string content = uploadtest::Pattern(768);
  const std::string chunk1 = Hex(content.substr(0, 256)) + "\xFC";
  struct Case {
    const char* what;
    int failSend;
    int failReceive;
    std::string data;  // what the server gets between the header and FE
    // A chunk whose send fails still has its "sendfile": two of them stand in the first case
    // although one chunk arrived.
    std::vector<std::string> statuses;
  } cases[] = {
      {"the second chunk", 3, 0, chunk1, {"sendfilebegin", "sendfile", "sendfile", "sendfileend"}},
      {"the first chunk", 2, 0, "", {"sendfilebegin", "sendfile", "sendfileend"}},
      {"the first acknowledgement", 0, 1, chunk1, {"sendfilebegin", "sendfile", "sendfileend"}},
  };
  std::string file = LocalFile("f.bin", content);
  size_t index = 0;
  for (const Case& c : cases) {
    FailingSockets sockets;
    sockets.failSend = c.failSend;
    sockets.failReceive = c.failReceive;
    TransferEngine engine(sockets);
    Fired fired;
    // The server accepts what it got; the outcome stays at the failure.
    EXPECT_EQ(engine.Run(Inputs(file, "r.bin", 256), fired), 0) << c.what;
    engine.CloseAll();
    // The return value of 0 follows the accepting reply, so a caller who looks only at it would
    // miss that the file is incomplete.
    EXPECT_EQ(engine.Outcome(), kSendFailed) << c.what;
    EXPECT_EQ(fired.statuses, c.statuses) << c.what;
    sim::UploadRecord upload = Upload(index++);
    EXPECT_EQ(upload.raw, kHeader +
                              "r.bin\xFD"
                              "data\xFD" +
                              c.data + "\xFE")
        << c.what;
    // The engine must still have ended the request, or the server would have had nothing to
    // answer.
    EXPECT_FALSE(upload.reply.empty()) << c.what;
  }

  // When the reply fails as well, its code replaces the earlier kSendFailed and the return becomes
  // -1.
  struct Refused {
    const char* what;
    UploadScript script;
    int32_t outcome;
  } replies[] = {
      {"refused", {.pairs = std::vector<std::pair<std::string, std::string>>{}}, kRefused},
      {"no reply", {.closeWithoutReply = true}, kNoReply}};
  for (const Refused& c : replies) {
    server_->Script(c.script);
    FailingSockets sockets;
    sockets.failSend = 3;
    TransferEngine engine(sockets);
    EXPECT_EQ(Run(engine, Inputs(file, "r.bin", 256)), -1) << c.what;
    EXPECT_EQ(engine.Outcome(), c.outcome) << c.what;
  }
}

// Unlike a failed chunk, these failures end the transfer at once. A chunk of three bytes takes one
// send, so send 3 is the end byte; "sendfileend" is missing there because it fires only after FE
// has gone.
TEST_F(TransferEngineTest, AFailedHeaderOrEndByteSendsNothingMore) {
  std::string file = LocalFile("f.bin", "abc");
  size_t index = 0;
  struct Case {
    const char* what;
    int failSend;
    std::string raw;
    std::vector<std::string> statuses;
  } cases[] = {
      {"the header", 1, "", {}},
      {"the end byte",
       3,
       kHeader + "r.bin\xFD"
                 "data\xFD"
                 "616263\xFC",
       {"sendfilebegin", "sendfile"}},
  };
  for (const Case& c : cases) {
    FailingSockets sockets;
    sockets.failSend = c.failSend;
    TransferEngine engine(sockets);
    Fired fired;
    EXPECT_EQ(engine.Run(Inputs(file), fired), -1) << c.what;
    EXPECT_EQ(engine.Outcome(), kSendFailed) << c.what;
    engine.CloseAll();  // the server sees the connection end
    sim::UploadRecord upload = Upload(index++);
    EXPECT_EQ(upload.raw, c.raw) << c.what;
    EXPECT_FALSE(upload.complete) << c.what;
    EXPECT_EQ(fired.statuses, c.statuses) << c.what;
  }
}

TEST_F(TransferEngineTest, AReadThatFailsBeforeTheEndOfTheFileEndsTheChunks) {
  // Reading this file at its start fails with an error, never with the end of the file.
  int probe = ::open("/proc/self/mem", O_RDONLY);
  if (probe < 0) GTEST_SKIP() << "/proc/self/mem cannot be opened here";
  char byte;
  // Offset 0 stands for address 0 of the process, which is normally not mapped, so the read gives
  // an error and not 0 bytes. Where it can be read, the test would prove nothing and is skipped.
  bool fails = ::pread(probe, &byte, 1, 0) < 0;
  ::close(probe);
  if (!fails) GTEST_SKIP() << "/proc/self/mem reads at its start";

  TransferEngine engine;
  // Runs apart from the test's own thread, since an engine that took the error for "not yet at the
  // end" would go on reading without end.
  auto done = testsupport::Async([&] { return Run(engine, Inputs("/proc/self/mem")); });
  EXPECT_EQ(testsupport::Await(done, "a transfer whose file read fails"), 0);
  // The failed read counts as the end of the data: no chunk and no "sendfile", but the request is
  // still closed and its reply read.
  EXPECT_EQ(fired_.statuses, (std::vector<std::string>{"sendfilebegin", "sendfileend"}));
  sim::UploadRecord upload = LastUpload();
  EXPECT_TRUE(upload.complete);
  EXPECT_TRUE(upload.chunkLengths.empty());
}

// A step is a hundredth of the file. For 102400 bytes that is 1024, or four chunks of 256, so the
// 400 chunks give 100 events and the first chunk adds one: 101.
TEST_F(TransferEngineTest, SendfileFollowsWholeStepsOfTheFileNeverMoreThanOncePerChunk) {
  struct Case {
    size_t size;
    int32_t chunkSize;
    size_t sendfiles;
  } cases[] = {
      {50, 256, 1},        // below 100 bytes the step is 100: once
      {1000, 256, 4},      // step 10: every chunk passes some
      {25600, 256, 100},   // step 256: one a chunk
      {102400, 256, 101},  // step 1024: the first chunk, then one per four chunks
  };
  for (const Case& c : cases) {
    Fired fired;
    TransferEngine engine;
    EXPECT_EQ(engine.Run(Inputs(LocalFile("p.bin", uploadtest::Pattern(c.size)), "p", c.chunkSize),
                         fired),
              0);
    engine.CloseAll();
    // front and back need a list that is not empty, so the test stops here if the two outer events
    // are missing.
    ASSERT_GE(fired.statuses.size(), 2u);
    EXPECT_EQ(fired.statuses.front(), "sendfilebegin");
    EXPECT_EQ(fired.statuses.back(), "sendfileend");
    EXPECT_EQ(std::count(fired.statuses.begin(), fired.statuses.end(), "sendfile"), c.sendfiles)
        << c.size;
  }
}

TEST_F(TransferEngineTest, HandsItsTraceToTheHook) {
  std::vector<std::string> trace;
  TransferEngine engine;
  engine.SetTraceHook([&](const std::string& text) { trace.push_back(text); });
  std::string file = LocalFile("t.bin", "abc");
  EXPECT_EQ(Run(engine, Inputs(file)), 0);
  std::string port = std::to_string(server_->Port());
  // The texts are compared whole and in order. The size of 6 counts the hex digits of "abc" and
  // leaves out the FC that follows them.
  EXPECT_EQ(trace, (std::vector<std::string>{
                       "open file:<" + file + ">\n", "filesize:<3>\n",
                       "connect server:ip<127.0.0.41> port<" + port + ">\n", "send:PF_START\n",
                       "send:content\n", "send:size<6>\n", "send chk.\n", "recv chk.\n",
                       "recv chk done.\n", "send:PF_END\n", "send:Fire:sendfileend.\n",
                       "send:RecvPacket.\n", "send:RecvPacket end Result<0>.\n"}));

  trace.clear();
  TransferEngine missing;
  missing.SetTraceHook([&](const std::string& text) { trace.push_back(text); });
  Run(missing, Inputs(Missing()));
  // After a failed open nothing more is traced, so no connection was tried.
  EXPECT_EQ(trace, (std::vector<std::string>{"open file:<" + Missing() + ">\n",
                                             "open file <" + Missing() + "> failed.\n"}));
}

// A cancel matters only while part of the file is unsent. Before the first chunk it ends the
// transfer without FE; with an empty file, or after the last chunk, the request is finished as
// usual and the reply decides.
TEST_F(TransferEngineTest, ACancelBeforeTheEndOfTheFileLeavesTheRequestUnended) {
  struct Case {
    const char* what;
    std::string content;
    bool whileTheLastAckIsHeld;  // else cancelled before the first chunk
    int returned;
    int32_t outcome;
    std::vector<std::string> statuses;
    std::vector<size_t> chunkLengths;
    bool ended;  // FE went, and with it the reply
  } cases[] = {
      {"before the first chunk", "abc", false, -1, kSendFailed, {"sendfilebegin"}, {}, false},
      {"an empty file has nothing left to send",
       "",
       false,
       0,
       kTransferOk,
       {"sendfilebegin", "sendfileend"},
       {},
       true},
      // A chunk of exactly the rest of the file leaves no end-of-file mark; the end is seen anyway.
      {"after the whole file has gone",
       std::string(256, 'x'),
       true,
       0,
       kTransferOk,
       {"sendfilebegin", "sendfile", "sendfileend"},
       {512},
       true},
  };
  size_t index = 0;
  for (const Case& c : cases) {
    if (c.whileTheLastAckIsHeld) server_->Script({.holdAckAt = 1});
    TransferEngine engine;
    Fired fired;
    // Cancelling ahead of Run works because Run does not clear the request to cancel.
    if (!c.whileTheLastAckIsHeld) engine.Cancel();
    std::string file = LocalFile("c.bin", c.content);
    auto done = testsupport::Async([&] {
      int returned = engine.Run(Inputs(file, "c.bin", 256), fired);
      engine.CloseAll();
      return returned;
    });
    // The order fixes the moment: the chunk has arrived, so the whole file is sent, and the held
    // acknowledgement keeps the engine from going on until the cancel is set. Without ReleaseAcks
    // the transfer would keep waiting.
    if (c.whileTheLastAckIsHeld) {
      ASSERT_TRUE(server_->WaitForChunks(1, testsupport::kDeadlockLimit)) << c.what;
      engine.Cancel();
      server_->ReleaseAcks();
    }
    EXPECT_EQ(testsupport::Await(done, "a cancelled transfer"), c.returned) << c.what;
    EXPECT_EQ(engine.Outcome(), c.outcome) << c.what;
    EXPECT_EQ(fired.statuses, c.statuses) << c.what;
    sim::UploadRecord upload = Upload(index++);
    EXPECT_EQ(upload.chunkLengths, c.chunkLengths) << c.what;
    EXPECT_EQ(upload.complete, c.ended) << c.what;
    EXPECT_EQ(upload.reply.empty(), !c.ended) << c.what;
    EXPECT_EQ(upload.storedAt.empty(), !c.ended) << c.what;
  }
}

TEST_F(TransferEngineTest, AbortUnblocksATransferWaitingForAnAcknowledgement) {
  // The server acknowledges no chunk, so the engine stays in its receive after the first one.
  server_->Script({.ackChunks = 0});
  TransferEngine engine;
  std::string file = LocalFile("a.bin", "abc");
  auto done = testsupport::Async([&] { return Run(engine, Inputs(file)); });
  // Waiting for the chunk makes sure that the abort does not hit an earlier step, such as the
  // connect.
  ASSERT_TRUE(server_->WaitForChunks(1, testsupport::kDeadlockLimit));
  engine.Cancel();
  engine.Abort();
  EXPECT_EQ(testsupport::Await(done, "an aborted transfer"), -1);
  EXPECT_EQ(engine.Outcome(), kSendFailed);
}

TEST_F(TransferEngineTest, AChunkLargerThanAPieceGoesOutWhole) {
  // Three whole pieces and 17 bytes make the engine loop over full pieces and a short last one.
  const std::string content = uploadtest::Pattern(3 * TransferEngine::kPieceBytes + 17);
  TransferEngine engine;
  EXPECT_EQ(Run(engine, Inputs(LocalFile("big.bin", content), "big.bin", INT32_MAX)), 0);
  sim::UploadRecord upload = LastUpload();
  // One entry means that FC came only once, after all the pieces; its length is two digits for
  // each byte.
  EXPECT_EQ(upload.chunkLengths, std::vector<size_t>{2 * content.size()});
  EXPECT_EQ(uploadtest::FileHash(upload.storedAt),
            uploadtest::FileHash(LocalFile("big.bin", content)));
}

TEST_F(TransferEngineTest, AFileOfTwoGibibytesOrMoreShowsTheLargestSize) {
  std::string file = (folder_ / "local" / "sparse.bin").string();
  int fd = ::open(file.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  // Makes a sparse file of 3221225472 bytes without writing any data. The int64_t matters, as 3 <<
  // 30 does not fit a 32-bit int.
  ASSERT_EQ(::ftruncate(fd, (int64_t{3} << 30)), 0);
  ::close(fd);
  TransferEngine engine;
  engine.Cancel();  // no chunk: only the measured size matters here
  Run(engine, Inputs(file));
  // The size stops at 2147483647. Cut down to 32 bits it would show as -1073741824.
  EXPECT_EQ(engine.FileSize(), INT32_MAX);
}

class TransferEngineAckTest : public TransferEngineTest {
 protected:
  TransferEngineAckTest() : TransferEngineTest("127.0.0.161") {}
};

// A receive of 0 bytes counts as an acknowledgement here, while the failed receive in the data
// phase test, which returns -1, gives kSendFailed.
TEST_F(TransferEngineAckTest, AnyAcknowledgementByteWillDoAndAServerClosingThereIsNoSendFailure) {
  struct Case {
    const char* what;
    UploadScript script;
    int32_t outcome;
    std::vector<std::string> statuses;
  } cases[] = {
      {"acknowledged with 00",
       {.ackByte = 0x00},
       kTransferOk,
       {"sendfilebegin", "sendfile", "sendfile", "sendfileend"}},
      {"acknowledged with a frame byte",
       {.ackByte = static_cast<char>(0xFE)},
       kTransferOk,
       {"sendfilebegin", "sendfile", "sendfile", "sendfileend"}},
      // The receive of the last acknowledgement gives 0 bytes; the end byte still goes and the
      // missing reply decides.
      {"closed right after the last check byte",
       {.closeAfterChunks = 2},
       kNoReply,
       {"sendfilebegin", "sendfile", "sendfile", "sendfileend"}},
  };
  // 300 bytes in chunks of 256 make chunks of 256 and 44, so closeAfterChunks = 2 falls on the
  // last acknowledgement.
  std::string file = LocalFile("two.bin", uploadtest::Pattern(300));
  for (const Case& c : cases) {
    server_->Script(c.script);
    TransferEngine engine;
    std::vector<std::string> trace;
    engine.SetTraceHook([&](const std::string& text) { trace.push_back(text); });
    Fired fired;
    EXPECT_EQ(engine.Run(Inputs(file, "two.bin", 256), fired), c.outcome == kTransferOk ? 0 : -1)
        << c.what;
    engine.CloseAll();
    EXPECT_EQ(engine.Outcome(), c.outcome) << c.what;
    EXPECT_EQ(fired.statuses, c.statuses) << c.what;
    // The last 44 bytes count as sent even where the server closed instead of acknowledging them.
    EXPECT_EQ(engine.BytesSent(), 300) << c.what;
    // Both acknowledgement steps passed, the one that got 0 bytes included.
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "recv chk done.\n"), 2) << c.what;
  }
}

}  // namespace
