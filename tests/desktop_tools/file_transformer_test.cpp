// FileTransformer as a page uses it: created through the registry on a page thread, its upload
// running on a worker against the upload server simulator, its events arriving on the page thread.
#include "file_transformer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <condition_variable>
#include <filesystem>

#include "boundary/objects/events.h"
#include "boundary/values/codepage.h"
#include "file_transformer_object.h"
#include "non_regular_files.h"
#include "sendaro_identities.h"
#include "support/recording_sink.h"
#include "support/registry_objects.h"
#include "upload_fixture.h"

namespace {

using namespace boundary;
using sendaro::kFileTransformer;
using testsupport::Outcome;
using testsupport::RecordingSink;

constexpr char kAddress[] = "127.0.0.42";
using Statuses = std::vector<std::string>;
// The events of a successful transfer that fits in one chunk. There is one "sendfile" for each
// chunk, so a larger file needs a longer list: 300 bytes at a pack size of 256 raise "sendfile"
// twice.
const Statuses kFullTransfer = {"begin", "sendfilebegin", "sendfile", "sendfileend", "end"};

// Puts a page thread in front of the upload simulator. The test body runs on its own thread and
// reaches the object through page_.Run, while the object's worker talks to the server. A test can
// therefore hold the server back and still read properties or call methods.
class FileTransformerTest : public uploadtest::UploadFixture {
 protected:
  explicit FileTransformerTest(const char* address = kAddress) : UploadFixture(address) {}

  // Connections are undone and the last references dropped on the page thread, where the objects
  // were made, before the base fixture takes down its part. Tests that empty these lists
  // themselves leave nothing to do here.
  void TearDown() override {
    page_.Run([this] {
      for (auto& [point, cookie] : advised_) point->Unadvise(cookie);
      advised_.clear();
      held_.clear();
    });
    UploadFixture::TearDown();
  }

  // Creates the object by its registered name, as a page would. An ASSERT inside the lambda leaves
  // only the lambda, so after a failure the caller gets a null pointer.
  ComPtr<IDispatch> Create() {
    ComPtr<IDispatch> object;
    page_.Run([&] {
      RegistryStore store(testsupport::RegistryPath());
      ComPtr<IUnknown> unknown;
      std::string error;
      ASSERT_EQ(CreateObject(store, "Sendaro.FileTransformer.1", &unknown, &error), S_OK) << error;
      object = unknown.As<IDispatch>();
      // This extra reference outlives the test's own pointer, so the final release happens in
      // TearDown on the page thread and not on the test thread at the end of the test body.
      held_.push_back(unknown);
    });
    return object;
  }

  // Made in this program rather than through the registry, with a short stop bound.
  ComPtr<IDispatch> CreateWithStopWait(
      std::chrono::milliseconds stopWait,
      sendaro::SocketLayer& sockets = sendaro::SocketLayer::System()) {
    // The stop wait bounds how long CancelSend waits for the worker before it shuts the connection
    // down. The socket layer can be replaced to make the worker hang at a chosen point. It is
    // passed by reference, so it has to outlive the object.
    ComPtr<IDispatch> object;
    page_.Run([&] {
      ComPtr<sendaro::FileTransformerObject> made =
          MakeObject<sendaro::FileTransformerObject>(stopWait, sockets);
      object = ComPtr<IDispatch>(made.Get());
      held_.push_back(ComPtr<IUnknown>(made->Identity()));
    });
    return object;
  }

  // Connects a recording sink the way a script host does: the class information names the event
  // interface, and the connection point for that interface takes the sink. The cookie is kept
  // because Unadvise needs it in TearDown.
  ComPtr<RecordingSink> Advise(IDispatch* object) {
    ComPtr<RecordingSink> sink;
    page_.Run([&] {
      const ClassInfo* info = QueryAs<IProvideClassInfo>(object)->GetClassInfo();
      ASSERT_TRUE(info && info->events);
      sink = MakeObject<RecordingSink>(info->events);
      ComPtr<IConnectionPoint> point;
      ASSERT_EQ(QueryAs<IConnectionPointContainer>(object)->FindConnectionPoint(
                    kFileTransformer.eventsIid, point.Put()),
                S_OK);
      uint32_t cookie = 0;
      ASSERT_EQ(point->Advise(sink.Get(), &cookie), S_OK);
      advised_.push_back({point, cookie});
    });
    return sink;
  }

  // For use from the test thread. Event handlers already run on the page thread and call
  // testsupport::Invoke directly instead.
  Outcome Call(IDispatch* object, const std::string& name) {
    return OnPage(object, name, DISPATCH_METHOD, {});
  }
  Outcome Get(IDispatch* object, const std::string& name) {
    return OnPage(object, name, DISPATCH_PROPERTYGET, {});
  }
  Outcome Put(IDispatch* object, const std::string& name, Variant value) {
    return OnPage(object, name, DISPATCH_PROPERTYPUT, {std::move(value)});
  }
  // The result is written through a reference to a local, which works because Run returns only
  // after the lambda has finished. A method that blocks on the page thread therefore blocks the
  // caller too, so tests that must act during CancelSend call it through Async.
  Outcome OnPage(IDispatch* object, const std::string& name, uint16_t flags,
                 std::vector<Variant> args) {
    Outcome outcome;
    page_.Run([&] { outcome = testsupport::Invoke(object, name, flags, std::move(args)); });
    return outcome;
  }
  // A failed read is recorded as a test failure but does not stop the test; the value is still
  // returned.
  int32_t Number(IDispatch* object, const std::string& name) {
    Outcome outcome = Get(object, name);
    EXPECT_EQ(outcome.code, S_OK) << name;
    return outcome.value.I4();
  }

  // Points the object at a local file and at the simulator.
  void Prepare(IDispatch* object, const std::string& localPath, const std::string& remotePath,
               int32_t packSize = 512) {
    // The results of these puts are not checked here. The properties stay set between transfers,
    // so a test can call Prepare and then replace just the one it wants different.
    Put(object, "LocalFilePath", Variant(FromUtf8(localPath)));
    Put(object, "RemoteFilePath", Variant(FromUtf8(remotePath)));
    Put(object, "ServerIp", Variant(FromUtf8(address_)));
    Put(object, "ServerPort", Variant(int32_t{server_->Port()}));
    Put(object, "SendPackSize", Variant(packSize));
  }

  // Reduces each event to its first argument, the status text. An event without arguments shows as
  // "?" and a null one as "(null)", so a malformed event appears in the comparison instead of
  // being dropped.
  static Statuses StatusesOf(RecordingSink& sink) {
    Statuses statuses;
    for (const testsupport::RecordedEvent& event : sink.Events())
      statuses.push_back(event.args.empty() ? "?" : event.args[0].value_or("(null)"));
    return statuses;
  }
  static size_t Ends(RecordingSink& sink) {
    Statuses statuses = StatusesOf(sink);
    return std::count(statuses.begin(), statuses.end(), "end");
  }
  // The count covers the sink's whole life, not the latest transfer. After one finished transfer
  // the wait for the second must ask for 2; asking for 1 would return at once.
  void WaitForEnds(RecordingSink& sink, size_t count,
                   std::chrono::milliseconds limit = testsupport::kDeadlockLimit) {
    if (!testsupport::WaitUntil([&] { return Ends(sink) >= count; }, limit))
      testsupport::FailOnDeadlock("waiting for the transfer's \"end\"");
  }

  // Declared before the two lists so that it is destroyed after them, since members are destroyed
  // in reverse order.
  boundary::PageThread page_;
  std::vector<ComPtr<IUnknown>> held_;
  std::vector<std::pair<ComPtr<IConnectionPoint>, uint32_t>> advised_;
};

TEST_F(FileTransformerTest, PropertiesKeepWhatThePageSetsWithinTheirRules) {
  ComPtr<IDispatch> object = Create();
  for (const char* name : {"LocalFilePath", "RemoteFilePath", "ServerIp"})
    EXPECT_EQ(testsupport::Utf8(Get(object.Get(), name).value), "") << name;
  // The numbers of an object that has not sent anything: the pack size starts at 512, the rest at
  // 0.
  for (auto [name, value] : {std::pair{"ServerPort", 0},
                             {"SendPackSize", 512},
                             {"Result", 0},
                             {"LocalFileSize", 0},
                             {"FileDataSent", 0},
                             {"SentRatio", 0}})
    EXPECT_EQ(Number(object.Get(), name), value) << name;

  // Texts pass through the ANSI code page and come back the same.
  Put(object.Get(), "RemoteFilePath", Variant(std::u16string(u"d:\\上传\\a.txt")));
  EXPECT_EQ(Get(object.Get(), "RemoteFilePath").value.Str().Text(), u"d:\\上传\\a.txt");
  // 70000 is beyond the largest TCP port, 65535. The property does not check the range or cut the
  // value to 16 bits, which would give 4464.
  Put(object.Get(), "ServerPort", Variant(int32_t{70000}));
  EXPECT_EQ(Number(object.Get(), "ServerPort"), 70000);  // stored as given

  // The pack size has a floor of 256 and no ceiling: 100, 0 and negative values read back as 256,
  // 257 stays 257, and INT32_MAX is kept.
  struct Case {
    int32_t set;
    int32_t read;
  } packSizes[] = {{100, 256}, {0, 256},   {-5, 256},      {INT32_MIN, 256},
                   {256, 256}, {257, 257}, {65536, 65536}, {INT32_MAX, INT32_MAX}};
  for (const Case& c : packSizes) {
    Put(object.Get(), "SendPackSize", Variant(c.set));
    EXPECT_EQ(Number(object.Get(), "SendPackSize"), c.read) << c.set;
  }

  // Results of a transfer are read-only to the page. A put is answered as if the member did not
  // exist, not silently ignored.
  for (const char* name : {"Result", "LocalFileSize", "FileDataSent", "SentRatio"})
    EXPECT_EQ(Put(object.Get(), name, Variant(int32_t{1})).code, DISP_E_MEMBERNOTFOUND) << name;
  EXPECT_EQ(Call(object.Get(), "CancelSend").value.I4(), 0);
}

// The product must be formed in more than 32 bits: 25,000,000 * 100 is 2,500,000,000, above
// INT32_MAX. The quotient is cut, not rounded, so 83.33 gives 83. A size of zero or less gives 0
// in place of a division.
TEST(SentRatio, IsWholePercentWithoutOverflow) {
  struct Case {
    int32_t sent;
    int32_t size;
    int32_t ratio;
  } cases[] = {{25'000'000, 30'000'000, 83},
               {INT32_MAX, INT32_MAX, 100},
               {1, 3, 33},
               {0, 0, 0},
               {5, -1, 0},
               {50, 50, 100}};
  for (const Case& c : cases) EXPECT_EQ(sendaro::SentRatio(c.sent, c.size), c.ratio) << c.sent;
}

TEST_F(FileTransformerTest, AFiftyByteFileRaisesTheFiveEventsOnThePageThread) {
  ComPtr<IDispatch> object = Create();
  ComPtr<RecordingSink> sink = Advise(object.Get());
  // Taken from the page thread itself, to be compared with the thread each event arrived on. The
  // transfer runs on a worker, so its events have to be handed over.
  std::thread::id pageThread;
  page_.Run([&] { pageThread = std::this_thread::get_id(); });
  const std::string content = uploadtest::Pattern(50);
  Prepare(object.Get(), LocalFile("fifty.bin", content), "");
  // Replaces the empty remote path given to Prepare with one holding Chinese characters, so the
  // conversion to the ANSI code page is covered on the wire as well.
  Put(object.Get(), "RemoteFilePath", Variant(std::u16string(u"d:\\上传\\a.txt")));

  // Send returns 1 once the transfer has been accepted, not when it has finished; the outcome is
  // read from Result after "end".
  EXPECT_EQ(Call(object.Get(), "Send").value.I4(), 1);
  WaitForEnds(*sink, 1);
  EXPECT_EQ(StatusesOf(*sink), kFullTransfer);
  for (const testsupport::RecordedEvent& event : sink->Events()) {
    EXPECT_EQ(event.name, "OnSendFile");
    EXPECT_EQ(event.thread, pageThread);
  }
  EXPECT_EQ(Number(object.Get(), "Result"), 0);
  EXPECT_EQ(Number(object.Get(), "LocalFileSize"), 50);
  EXPECT_EQ(Number(object.Get(), "FileDataSent"), 50);
  EXPECT_EQ(Number(object.Get(), "SentRatio"), 100);

  sim::UploadRecord upload = LastUpload();
  // The server receives the path as ANSI bytes, so the expected value is converted the same way
  // before comparing.
  EXPECT_EQ(upload.remotePath, ToAnsi(std::u16string(u"d:\\上传\\a.txt")));
  // The same content is written to a second local file, so that both sides are hashed by the same
  // function.
  EXPECT_EQ(uploadtest::FileHash(upload.storedAt), uploadtest::FileHash(LocalFile("x", content)));
}

// Stops a transfer at a known point and reads its counters from the page. With chunks of 5,000,000
// bytes, five make 25,000,000 of 30,000,000, which is 83 percent.
TEST_F(FileTransformerTest, NumbersReadWhileATransferRunsAreItsCurrentOnes) {
  ComPtr<IDispatch> object = Create();
  ComPtr<RecordingSink> sink = Advise(object.Get());
  // Thirty million zero bytes, sparse on disk; the server holds its fifth acknowledgement.
  std::string file = LocalFile("thirty.bin", "");
  // Growing the empty file leaves a hole that reads as zeros, so the test writes no 30 MB to disk.
  std::filesystem::resize_file(file, 30'000'000);
  Prepare(object.Get(), file, "thirty.bin", 5'000'000);
  server_->Script({.holdAckAt = 5});
  EXPECT_EQ(Call(object.Get(), "Send").value.I4(), 1);
  // The worker is now waiting for the acknowledgement being held, so the numbers below cannot move
  // until ReleaseAcks. FileDataSent already includes the fifth chunk, although it has not been
  // acknowledged.
  ASSERT_TRUE(server_->WaitForChunks(5, std::chrono::seconds(60)));
  EXPECT_EQ(Number(object.Get(), "LocalFileSize"), 30'000'000);
  EXPECT_EQ(Number(object.Get(), "FileDataSent"), 25'000'000);
  EXPECT_EQ(Number(object.Get(), "SentRatio"), 83);
  EXPECT_EQ(Number(object.Get(), "Result"), 0);
  server_->ReleaseAcks();
  WaitForEnds(*sink, 1, std::chrono::seconds(60));
  EXPECT_EQ(Number(object.Get(), "SentRatio"), 100);
}

// The file is opened before any data goes out, so a failure there skips the "sendfile" events.
// "begin" and "end" still come as a pair, and a page can rely on "end" to learn that the transfer
// is over. Result -2 tells why.
TEST_F(FileTransformerTest, AMissingFileRaisesBeginAndEndOnly) {
  ComPtr<IDispatch> object = Create();
  ComPtr<RecordingSink> sink = Advise(object.Get());
  Prepare(object.Get(), Missing(), "m.bin");
  EXPECT_EQ(Call(object.Get(), "Send").value.I4(), 1);
  WaitForEnds(*sink, 1);
  EXPECT_EQ(StatusesOf(*sink), (Statuses{"begin", "end"}));
  EXPECT_EQ(Number(object.Get(), "Result"), -2);
}

// Opening a pipe for reading normally blocks until a writer appears, and an endless device never
// reaches its end. Each such path must instead fail promptly with -2, leaving the object ready for
// the next Send.
TEST_F(FileTransformerTest, OnlyARegularFileOrABlockDeviceIsUploadedAndNothingWaitsForTheRest) {
  ComPtr<IDispatch> object = Create();
  ComPtr<RecordingSink> sink = Advise(object.Get());
  testsupport::NonRegularFiles odd;
  // A pipe no one writes to, a socket, a folder, and character devices: an endless one and an
  // empty one.
  const std::filesystem::path refused[] = {odd.Fifo(), odd.Socket(), odd.Folder(), "/dev/zero",
                                           "/dev/null"};
  // How many "end" events have been seen so far. One sink serves the whole loop, so each pass
  // waits for one more than the last.
  size_t ends = 0;
  for (const std::filesystem::path& path : refused) {
    SCOPED_TRACE(path.string());
    // Keeps a worker that does block on the pipe from hanging the test. Finish tells whether that
    // help was needed, which would mean the open had waited.
    testsupport::FifoUnblocker unblocker(odd.Fifo());
    Prepare(object.Get(), path.string(), "odd.bin");
    ASSERT_EQ(Call(object.Get(), "Send").value.I4(), 1);
    // A missing "end" is recorded without leaving the loop body, so the unblocker's answer is
    // still checked and can explain the failure.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return Ends(*sink) > ends; })) << "no \"end\"";
    EXPECT_FALSE(unblocker.Finish()) << "the worker waited for the pipe's other end";
    ends = Ends(*sink);
    EXPECT_EQ(Number(object.Get(), "Result"), -2);
    EXPECT_EQ(Call(object.Get(), "CancelSend").value.I4(), 0);
  }
  Statuses expected;
  // One pair for each refused path, five pairs in all, and nothing between "begin" and "end".
  for (size_t i = 0; i < std::size(refused); ++i) expected.insert(expected.end(), {"begin", "end"});
  EXPECT_EQ(StatusesOf(*sink), expected);
  EXPECT_TRUE(server_->Uploads().empty()) << "a refused file was uploaded";

  // The object serves the next transfer, of a regular file.
  Prepare(object.Get(), LocalFile("regular.bin", "abc"), "regular.bin");
  ASSERT_EQ(Call(object.Get(), "Send").value.I4(), 1);
  WaitForEnds(*sink, std::size(refused) + 1);
  EXPECT_EQ(Number(object.Get(), "Result"), 0);
  EXPECT_EQ(LastUpload().storedBytes, 3);
}

// The second transfer is started from inside the first one's "end", the earliest moment the object
// accepts it. Different sizes and patterns make leftovers from the first visible: a shared counter
// would not read 700, and a shared file or connection would change the stored hash.
TEST_F(FileTransformerTest, TwoTransfersNeverShareAFileConnectionOrCounters) {
  ComPtr<IDispatch> object = Create();
  ComPtr<RecordingSink> sink = Advise(object.Get());
  const std::string first = uploadtest::Pattern(300, 1);
  const std::string second = uploadtest::Pattern(700, 2);
  std::string secondFile = LocalFile("second.bin", second);
  Prepare(object.Get(), LocalFile("first.bin", first), "first.bin", 256);
  // Holding the first acknowledgement keeps the first transfer running until ReleaseAcks, so the
  // refused Send below does not depend on timing.
  server_->Script({.holdAckAt = 1});

  std::atomic<int32_t> sentFromEnd{-1};
  // Runs on the page thread during the event. The pack size and the server address are left as
  // Prepare set them, so only the two paths change.
  sink->onEvent = [&](const testsupport::RecordedEvent& event) {
    // From inside the first transfer's "end": the second gets a transfer of its own.
    if (event.args[0] == "end" && sentFromEnd.load() == -1) {
      testsupport::Invoke(object.Get(), "LocalFilePath", DISPATCH_PROPERTYPUT,
                          {Variant(FromUtf8(secondFile))});
      testsupport::Invoke(object.Get(), "RemoteFilePath", DISPATCH_PROPERTYPUT,
                          {Variant(std::u16string(u"second.bin"))});
      // Storing the result also closes the guard above. Without it the second transfer's "end"
      // would start a third.
      sentFromEnd = testsupport::Invoke(object.Get(), "Send", DISPATCH_METHOD).value.I4();
    }
  };
  EXPECT_EQ(Call(object.Get(), "Send").value.I4(), 1);
  ASSERT_TRUE(server_->WaitForChunks(1, testsupport::kDeadlockLimit));
  // While the first one runs, a second Send is refused.
  EXPECT_EQ(Call(object.Get(), "Send").value.I4(), 0);
  server_->ReleaseAcks();
  WaitForEnds(*sink, 2);
  EXPECT_EQ(sentFromEnd.load(), 1);

  Statuses expected = {"begin", "sendfilebegin", "sendfile", "sendfile", "sendfileend", "end"};
  Statuses both = expected;
  both.insert(both.end(), expected.begin(), expected.end());
  // The position two before the end is just ahead of the second transfer's "sendfileend", so the
  // third "sendfile" lands after the other two.
  both.insert(both.end() - 2, {"sendfile"});  // 700 bytes in 256-byte chunks: three
  EXPECT_EQ(StatusesOf(*sink), both);
  EXPECT_EQ(Number(object.Get(), "Result"), 0);
  EXPECT_EQ(Number(object.Get(), "LocalFileSize"), 700);
  EXPECT_EQ(Number(object.Get(), "FileDataSent"), 700);

  std::vector<sim::UploadRecord> uploads = Uploads(2);
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[0].remotePath, "first.bin");
  // Lengths as the server sees them are twice the data: 300 bytes split into 256 and 44 arrive as
  // 512 and 88.
  EXPECT_EQ(uploads[0].chunkLengths, (std::vector<size_t>{512, 88}));
  EXPECT_EQ(uploadtest::FileHash(uploads[0].storedAt), uploadtest::FileHash(LocalFile("a", first)));
  EXPECT_EQ(uploads[1].remotePath, "second.bin");
  EXPECT_EQ(uploadtest::FileHash(uploads[1].storedAt), uploadtest::FileHash(secondFile));
}

// With no worker to stop, the call succeeds, raises no event and leaves Result at 0; the -5 of a
// cancelled transfer must not appear.
TEST_F(FileTransformerTest, CancelSendWithoutATransferDoesNothing) {
  ComPtr<IDispatch> object = Create();
  ComPtr<RecordingSink> sink = Advise(object.Get());
  Outcome outcome = Call(object.Get(), "CancelSend");
  EXPECT_EQ(outcome.code, S_OK);
  EXPECT_EQ(outcome.value.I4(), 0);
  EXPECT_TRUE(sink->Events().empty());
  EXPECT_EQ(Number(object.Get(), "Result"), 0);
}

// Checks a cancel that takes effect between chunks. The worker is parked on the second
// acknowledgement, the cancel is requested, and only then is the acknowledgement let go, so
// exactly two of the ten chunks are sent.
TEST_F(FileTransformerTest, CancelSendEndsAfterTheCurrentChunkAndLeavesTheMessageUnended) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // Whatever the server would answer, it never gets the end byte, so it takes nothing.
  struct Case {
    const char* what;
    std::optional<Pairs> reply;
  } cases[] = {{"a server that would accept", std::nullopt},
               {"a server that would refuse", Pairs{{"result", "NO"}}}};
  std::string file = LocalFile("ten.bin", uploadtest::Pattern(2560));
  size_t index = 0;
  for (const Case& c : cases) {
    ComPtr<IDispatch> object = Create();
    ComPtr<RecordingSink> sink = Advise(object.Get());
    Prepare(object.Get(), file, "ten.bin", 256);
    // Without a reply of its own the simulator answers as usual; the second case sets a refusal.
    // Both must end alike, because the server replies only after the end byte.
    server_->Script({.holdAckAt = 2, .pairs = c.reply});
    EXPECT_EQ(Call(object.Get(), "Send").value.I4(), 1);
    ASSERT_TRUE(server_->WaitForChunks(2, testsupport::kDeadlockLimit));

    std::atomic<bool> entered{false};
    // CancelSend waits for the worker, and the worker waits for an acknowledgement that this
    // thread releases. Calling it directly from here would leave nobody to release it in time.
    auto cancelled = testsupport::Async([&] {
      Outcome outcome;
      page_.Run([&] {
        // Set just before the call, so it shows only that the page thread has reached this lambda,
        // not that the cancel has been requested. The empty Run below closes that gap.
        entered = true;
        outcome = testsupport::Invoke(object.Get(), "CancelSend", DISPATCH_METHOD);
      });
      return outcome;
    });
    ASSERT_TRUE(testsupport::WaitUntil([&] { return entered.load(); }));
    // Served by CancelSend's wait, so the cancel flag is set by now.
    page_.Run([] {});
    // Released any earlier, the worker could pass its check before the cancel was requested and
    // send a third chunk.
    server_->ReleaseAcks();
    Outcome outcome = testsupport::Await(cancelled, "CancelSend");
    EXPECT_EQ(outcome.code, S_OK) << c.what;
    EXPECT_EQ(outcome.value.I4(), 0) << c.what;

    // The worker had ended when CancelSend returned; no end byte went, so no "sendfileend".
    EXPECT_EQ(StatusesOf(*sink),
              (Statuses{"begin", "sendfilebegin", "sendfile", "sendfile", "end"}))
        << c.what;
    EXPECT_EQ(Number(object.Get(), "Result"), -5) << c.what;
    // Two chunks of 256 bytes. The chunk whose acknowledgement was held still counts as sent.
    EXPECT_EQ(Number(object.Get(), "FileDataSent"), 512) << c.what;
    // Each pass makes one connection, so the case number is also the position of its upload in the
    // server's list.
    sim::UploadRecord upload = Upload(index++);
    EXPECT_EQ(upload.chunkLengths, (std::vector<size_t>{512, 512})) << c.what;
    EXPECT_FALSE(upload.complete) << c.what;
    EXPECT_EQ(upload.storedAt, "") << c.what;
    EXPECT_EQ(upload.reply, "") << c.what;
    EXPECT_FALSE(std::filesystem::exists(folder_ / "root" / "ten.bin")) << c.what;
  }
}

// The cancel comes from the handler of the first "sendfile". It must return 0 there and then, and
// the worker stops before the second of ten chunks. The guard on -1 makes sure that only the first
// event cancels.
TEST_F(FileTransformerTest, CancelSendFromInsideItsOwnEventDoesNotWait) {
  ComPtr<IDispatch> object = Create();
  ComPtr<RecordingSink> sink = Advise(object.Get());
  Prepare(object.Get(), LocalFile("ten.bin", uploadtest::Pattern(2560)), "ten.bin", 256);
  std::atomic<int32_t> cancelled{-1};
  sink->onEvent = [&](const testsupport::RecordedEvent& event) {
    if (event.args[0] == "sendfile" && cancelled.load() == -1)
      cancelled = testsupport::Invoke(object.Get(), "CancelSend", DISPATCH_METHOD).value.I4();
  };
  EXPECT_EQ(Call(object.Get(), "Send").value.I4(), 1);
  WaitForEnds(*sink, 1);
  EXPECT_EQ(cancelled.load(), 0);
  EXPECT_EQ(StatusesOf(*sink), (Statuses{"begin", "sendfilebegin", "sendfile", "end"}));
  EXPECT_EQ(Number(object.Get(), "Result"), -5);
  sim::UploadRecord upload = LastUpload();
  // One chunk of 256 data bytes, doubled on the wire.
  EXPECT_EQ(upload.chunkLengths, std::vector<size_t>{512});
  EXPECT_FALSE(upload.complete);
  EXPECT_EQ(upload.storedAt, "");
}

// No acknowledgement ever comes, so setting a cancel flag alone would not wake the worker. After
// the 300 ms bound CancelSend shuts the connection down, which ends the worker's wait.
TEST_F(FileTransformerTest, CancelSendStopsAWorkerTheServerNeverAnswers) {
  ComPtr<IDispatch> object = CreateWithStopWait(std::chrono::milliseconds(300));
  ComPtr<RecordingSink> sink = Advise(object.Get());
  Prepare(object.Get(), LocalFile("stuck.bin", uploadtest::Pattern(1000)), "stuck.bin");
  server_->Script({.ackChunks = 0});
  EXPECT_EQ(Call(object.Get(), "Send").value.I4(), 1);
  ASSERT_TRUE(server_->WaitForChunks(1, testsupport::kDeadlockLimit));

  // Run through Async so that a CancelSend that hangs is reported by Await instead of blocking the
  // test thread for good.
  auto cancelled = testsupport::Async([&] { return Call(object.Get(), "CancelSend"); });
  EXPECT_EQ(testsupport::Await(cancelled, "CancelSend").value.I4(), 0);
  // The connection was shut down: the end byte could not go, so there is no "sendfileend".
  EXPECT_EQ(StatusesOf(*sink), (Statuses{"begin", "sendfilebegin", "sendfile", "end"}));
  EXPECT_EQ(Number(object.Get(), "Result"), -5);
  // The object serves a new transfer afterwards.
  Prepare(object.Get(), LocalFile("after.bin", "abc"), "after.bin");
  EXPECT_EQ(Call(object.Get(), "Send").value.I4(), 1);
  WaitForEnds(*sink, 2);
  EXPECT_EQ(Number(object.Get(), "Result"), 0);
}

// The worker holds the object while it runs, so a page that closes in mid-transfer neither cuts
// the upload short nor lets the module be unloaded under running code.
TEST_F(FileTransformerTest, ReleasedWhileATransferRunsTheObjectLastsUntilItsWorkerEnds) {
  ModuleEntryPoints module;
  std::string error;
  ASSERT_EQ(LoadModule(testsupport::ModulePath("sendaro"), &module, &error), S_OK) << error;
  ComPtr<IDispatch> object = Create();
  ComPtr<RecordingSink> sink = Advise(object.Get());
  const std::string content = uploadtest::Pattern(1000);
  Prepare(object.Get(), LocalFile("r.bin", content), "r.bin", 256);
  server_->Script({.holdAckAt = 1});
  EXPECT_EQ(Call(object.Get(), "Send").value.I4(), 1);
  ASSERT_TRUE(server_->WaitForChunks(1, testsupport::kDeadlockLimit));

  // The page lets go of everything it holds; the sink stays connected.
  page_.Run([&] {
    // All three references are dropped on the page thread. Clearing advised_ without Unadvise is
    // deliberate: the object keeps its reference to the sink, which is how "end" can still be
    // seen.
    object.Reset();
    held_.clear();
    advised_.clear();
  });
  // The held acknowledgement keeps the worker alive at this point, so the answer is certain to be
  // S_FALSE.
  EXPECT_EQ(module.canUnloadNow(), S_FALSE);
  server_->ReleaseAcks();
  WaitForEnds(*sink, 1);
  EXPECT_EQ(StatusesOf(*sink).back(), "end");
  // Polled, because the worker lets go of the object shortly after "end" has been raised, not
  // before.
  EXPECT_TRUE(testsupport::WaitUntil([&] { return module.canUnloadNow() == S_OK; }));
  EXPECT_EQ(uploadtest::FileHash(LastUpload().storedAt),
            uploadtest::FileHash(LocalFile("c", content)));
}

// Normally the page thread is there to take part in the end of a transfer. Here it is stopped
// first, so the worker has to finish the upload and drop the last reference alone.
TEST_F(FileTransformerTest, AWorkerOutlivingItsPageThreadLetsGoOfTheObjectItself) {
  // Taken before the object exists. The object is made in this program rather than in the loaded
  // module, so this program's own count includes it.
  const int32_t before = ModuleObjectCount();
  ComPtr<IDispatch> object = CreateWithStopWait(sendaro::CFileTransformer::kStopWait);
  Prepare(object.Get(), LocalFile("p.bin", uploadtest::Pattern(1000)), "p.bin", 256);
  server_->Script({.holdAckAt = 1});
  EXPECT_EQ(Call(object.Get(), "Send").value.I4(), 1);
  ASSERT_TRUE(server_->WaitForChunks(1, testsupport::kDeadlockLimit));
  page_.Run([&] {
    object.Reset();
    held_.clear();
  });
  // Has to come before ReleaseAcks: the worker is still waiting for its first acknowledgement, so
  // it is sure to outlive the page thread.
  page_.Stop();
  server_->ReleaseAcks();
  EXPECT_TRUE(testsupport::WaitUntil([&] { return ModuleObjectCount() == before; }));
  EXPECT_TRUE(LastUpload().complete);
}

// The sizes sit on and next to the chunk boundaries at 256 and 512, where an off-by-one would lose
// or repeat a byte, along with the empty file and files of many chunks. One object and one sink
// serve all the transfers in turn.
TEST_F(FileTransformerTest, FilesArriveByteIdentical) {
  ComPtr<IDispatch> object = Create();
  ComPtr<RecordingSink> sink = Advise(object.Get());
  struct Case {
    size_t size;
    std::vector<int32_t> packSizes;
  } cases[] = {
    {0, {256, 512, 65536}},
    {1, {256, 512, 65536}},
    {255, {256, 512, 65536}},
    {256, {256, 512, 65536}},
    {257, {256, 512, 65536}},
    {512, {256, 512, 65536}},
    {513, {256, 512, 65536}},
    {1 << 20, {256, 512, 65536}},
#if !defined(__SANITIZE_THREAD__)
    // Under the thread sanitizer, which checks every byte access, this one alone takes
    // twenty seconds and shows nothing about threads the others do not.
    {64 << 20, {65536}},
#endif
  };
  size_t ends = 0;
  for (const Case& c : cases) {
    std::string local = LocalFile("in.bin", uploadtest::Pattern(c.size, c.size + 7));
    uint64_t hash = uploadtest::FileHash(local);
    for (int32_t packSize : c.packSizes) {
      // Size and pack size make each remote name unique, so a record from another pass cannot be
      // taken for this one. The backslash also has the server place the file in a subfolder.
      std::string remote = "out\\" + std::to_string(c.size) + "-" + std::to_string(packSize);
      Prepare(object.Get(), local, remote, packSize);
      ASSERT_EQ(Call(object.Get(), "Send").value.I4(), 1);
      // The large files get a longer bound: sanitizer builds on a loaded machine are slow.
      WaitForEnds(*sink, ++ends,
                  c.size >= (1 << 20) ? std::chrono::seconds(60) : testsupport::kDeadlockLimit);
      EXPECT_EQ(Number(object.Get(), "Result"), 0) << c.size << " at " << packSize;
      EXPECT_EQ(Number(object.Get(), "FileDataSent"), static_cast<int32_t>(c.size));
      // Records count from 0 while ends has already been raised for this pass, hence the 1 less.
      sim::UploadRecord upload = Upload(ends - 1);
      ASSERT_EQ(upload.remotePath, remote);
      EXPECT_EQ(upload.storedBytes, static_cast<int64_t>(c.size));
      // Division rounded up: 257 bytes at 256 give (257 + 255) / 256 = 2 chunks, 256 give 1, and
      // an empty file gives 0.
      EXPECT_EQ(upload.chunkLengths.size(), (c.size + packSize - 1) / packSize);
      EXPECT_EQ(uploadtest::FileHash(upload.storedAt), hash) << c.size << " at " << packSize;
      // Stored copies are removed as soon as they are checked, so the large cases do not pile up
      // on disk.
      std::filesystem::remove(upload.storedAt);
    }
    std::filesystem::remove(local);
  }
}

// The cases below, each on loopback addresses of its own.
class FileTransformerLifetimeTest : public FileTransformerTest {
 protected:
  FileTransformerLifetimeTest() : FileTransformerTest("127.0.0.160") {}
};

class FileTransformerNumbersTest : public FileTransformerTest {
 protected:
  FileTransformerNumbersTest() : FileTransformerTest("127.0.0.162") {}
};

// Sockets whose Open waits until the test lets it go, deaf to a shutdown as a file read that
// hangs would be: the one wait of a worker that CancelSend cannot end.
class HeldOpenSockets : public sendaro::SocketLayer {
 public:
  ~HeldOpenSockets() override { Release(); }

  // The predicate makes the wait return at once if Release came first. The flag is never set back,
  // so after one Release later transfers on the same layer open their sockets without delay.
  int Open() override {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return released_; });
    return SocketLayer::Open();
  }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;
};

class FileTransformerOneAtATimeTest : public FileTransformerTest {
 protected:
  FileTransformerOneAtATimeTest() : FileTransformerTest("127.0.0.164") {}

  HeldOpenSockets heldOpen_;  // outlives the objects, which TearDown releases
};

// Linux lists one entry per thread in this folder. The count includes the test's, the page's and
// the server's threads, so it means something only when compared with an earlier one.
size_t ThreadCount() {
  size_t count = 0;
  for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    ++count;
  return count;
}

// No one calls CancelSend here. Once the page has dropped its references, the object itself must
// bound the worker's wait, whether the server is silent on a chunk or on the final reply.
// Otherwise a closed page would leave a thread and a connection behind.
TEST_F(FileTransformerLifetimeTest, ATransferThePageLetGoOfEndsWithinTheBoundOnASilentServer) {
  constexpr auto kBound = std::chrono::milliseconds(300);
  struct Case {
    const char* what;
    sim::UploadScript script;
    const char* waitsAfter;  // the transfer's last event before it waits for the server
    Statuses statuses;
    bool ended;  // the server got the end byte
  } cases[] = {
      {"no acknowledgement",
       {.ackChunks = 0},
       "sendfile",
       {"begin", "sendfilebegin", "sendfile", "end"},
       false},
      {"no reply", {.hangAfterRequest = true}, "sendfileend", kFullTransfer, true},
  };
  size_t index = 0;
  for (const Case& c : cases) {
    // Both baselines are taken again for each case, before the object and its worker exist.
    const int32_t objects = ModuleObjectCount();
    const size_t threads = ThreadCount();
    ComPtr<IDispatch> object = CreateWithStopWait(kBound);
    ComPtr<RecordingSink> sink = Advise(object.Get());
    Prepare(object.Get(), LocalFile("quiet.bin", uploadtest::Pattern(200)), "quiet.bin", 256);
    server_->Script(c.script);
    EXPECT_EQ(Call(object.Get(), "Send").value.I4(), 1) << c.what;
    // Letting go too early would test a transfer that had not yet reached the wait in question.
    // The last event shows where the worker is: "sendfile" before an acknowledgement,
    // "sendfileend" before the reply.
    ASSERT_TRUE(testsupport::WaitUntil([&] {
      Statuses statuses = StatusesOf(*sink);
      return !statuses.empty() && statuses.back() == c.waitsAfter;
    })) << c.what;

    // The page lets go of everything; its sink stays connected and sees the end.
    page_.Run([&] {
      object.Reset();
      held_.clear();
      advised_.clear();
    });
    WaitForEnds(*sink, 1);
    EXPECT_EQ(StatusesOf(*sink), c.statuses) << c.what;
    // The object is gone (it let go of the sink, which this test still holds).
    EXPECT_TRUE(testsupport::WaitUntil([&] {
      // The one extra object is the sink, which this test still holds. Its reference count of 1
      // shows that the object's connection to it is gone.
      return ModuleObjectCount() == objects + 1 && testsupport::RefCount(sink.Get()) == 1;
    })) << c.what;
    sim::UploadRecord upload = Upload(index++);  // listed once the connection has closed
    EXPECT_EQ(upload.complete, c.ended) << c.what;
    if (!c.ended) {
      EXPECT_EQ(upload.storedAt, "") << c.what;
    }
    // The worker and whatever served its connection may exit a little after the last event, so the
    // thread count is polled until it is back at the baseline.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return ThreadCount() == threads; })) << c.what;
  }
}

// Each number is replaced at its own stage of a transfer, so one that fails early shows a mix of
// old and new. Every case first sends 1000 bytes successfully to give the old values a known
// content.
TEST_F(FileTransformerNumbersTest, AFailedTransferKeepsTheNumbersItDidNotReach) {
  // A port nothing listens on.
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zeroed, so the port is 0 and bind picks a free one. getsockname then reads it back, and
  // closing the socket leaves the port without a listener.
  sockaddr_in free{};
  free.sin_family = AF_INET;
  ::inet_pton(AF_INET, "127.0.0.163", &free.sin_addr);
  socklen_t length = sizeof free;
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&free), sizeof free), 0);
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&free), &length);
  ::close(probe);
  const int32_t closedPort = ntohs(free.sin_port);

  struct Case {
    const char* what;
    std::string localPath;
    const char* serverIp;
    int32_t result;
    int32_t size;  // measured again once the file opens
    int32_t sent;  // back to 0 only when the data phase starts
    // Worked out from the other two when read: after the failed connect, 1000 sent of the earlier
    // file against a new size of 400 gives 250 percent.
    int32_t ratio;
  } cases[] = {
      {"the file does not open", Missing(), "127.0.0.162", -2, 1000, 1000, 100},
      {"the connect fails", LocalFile("four.bin", uploadtest::Pattern(400)), "127.0.0.163", -4, 400,
       1000, 250},
  };
  ComPtr<IDispatch> object = Create();
  ComPtr<RecordingSink> sink = Advise(object.Get());
  std::string thousand = LocalFile("thousand.bin", uploadtest::Pattern(1000));
  size_t ends = 0;
  for (const Case& c : cases) {
    Prepare(object.Get(), thousand, "thousand.bin");
    ASSERT_EQ(Call(object.Get(), "Send").value.I4(), 1);
    WaitForEnds(*sink, ++ends);
    ASSERT_EQ(Number(object.Get(), "Result"), 0) << c.what;

    Prepare(object.Get(), c.localPath, "next.bin");
    Put(object.Get(), "ServerIp", Variant(FromUtf8(c.serverIp)));
    // Only the connect case needs the closed port. The other keeps the simulator's, since its
    // transfer fails before it connects.
    if (std::string(c.serverIp) == "127.0.0.163")
      Put(object.Get(), "ServerPort", Variant(closedPort));
    ASSERT_EQ(Call(object.Get(), "Send").value.I4(), 1);
    WaitForEnds(*sink, ++ends);
    EXPECT_EQ(Number(object.Get(), "Result"), c.result) << c.what;
    EXPECT_EQ(Number(object.Get(), "LocalFileSize"), c.size) << c.what;
    EXPECT_EQ(Number(object.Get(), "FileDataSent"), c.sent) << c.what;
    EXPECT_EQ(Number(object.Get(), "SentRatio"), c.ratio) << c.what;
  }
}

// A cancelled transfer still owns the object until its "end". Two ways of returning from
// CancelSend before that are tried: from inside an event, and when the worker outlasts the stop
// wait. In both, Send must answer 0 until "end" and 1 afterwards.
TEST_F(FileTransformerOneAtATimeTest, SendIsRefusedUntilACancelledTransferHasRaisedEnd) {
  // From inside its own event CancelSend returns at once, while the transfer still runs.
  {
    ComPtr<IDispatch> object = Create();
    ComPtr<RecordingSink> sink = Advise(object.Get());
    Prepare(object.Get(), LocalFile("ten.bin", uploadtest::Pattern(2560)), "ten.bin", 256);
    std::atomic<int32_t> sentAfterCancel{-1};
    // Starts at 1, which is neither success nor one of the negative failure codes, so it marks
    // that "end" has not been handled yet.
    std::atomic<int32_t> resultAtEnd{1};
    sink->onEvent = [&](const testsupport::RecordedEvent& event) {
      if (event.args[0] == "sendfile" && sentAfterCancel.load() == -1) {
        testsupport::Invoke(object.Get(), "CancelSend", DISPATCH_METHOD);
        // Called in the same handler as the cancel, so the worker cannot have raised "end" in
        // between.
        sentAfterCancel = testsupport::Invoke(object.Get(), "Send", DISPATCH_METHOD).value.I4();
      }
      if (event.args[0] == "end" && resultAtEnd.load() == 1)
        resultAtEnd = testsupport::Invoke(object.Get(), "Result", DISPATCH_PROPERTYGET).value.I4();
    };
    ASSERT_EQ(Call(object.Get(), "Send").value.I4(), 1);
    WaitForEnds(*sink, 1);
    EXPECT_EQ(sentAfterCancel.load(), 0);
    EXPECT_EQ(resultAtEnd.load(), -5);  // the cancelled transfer's own outcome
    EXPECT_EQ(StatusesOf(*sink), (Statuses{"begin", "sendfilebegin", "sendfile", "end"}));
    // Once "end" has been raised a new transfer starts.
    Prepare(object.Get(), LocalFile("small.bin", "abc"), "small.bin");
    EXPECT_EQ(Call(object.Get(), "Send").value.I4(), 1);
    WaitForEnds(*sink, 2);
    EXPECT_EQ(Number(object.Get(), "Result"), 0);
  }

  // A worker that outlasts CancelSend's bound: its socket's creation hangs until let go.
  {
    ComPtr<IDispatch> object = CreateWithStopWait(std::chrono::milliseconds(300), heldOpen_);
    ComPtr<RecordingSink> sink = Advise(object.Get());
    Prepare(object.Get(), LocalFile("held.bin", "abc"), "held.bin");
    ASSERT_EQ(Call(object.Get(), "Send").value.I4(), 1);
    // "begin" is raised before the socket is created, so its arrival shows that the worker has
    // started and is on its way to the held Open.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !sink->Events().empty(); }));
    // Returns 0 after the 300 ms bound even though the worker is still there. The 0 therefore does
    // not promise that the transfer is over; only "end" does.
    EXPECT_EQ(Call(object.Get(), "CancelSend").value.I4(), 0);
    EXPECT_EQ(Ends(*sink), 0u);
    EXPECT_EQ(Call(object.Get(), "Send").value.I4(), 0);

    // Must come before the wait for "end", because nothing else wakes the worker.
    heldOpen_.Release();
    WaitForEnds(*sink, 1);
    // CancelSend shut its connection down ahead, so not even the header goes.
    EXPECT_EQ(StatusesOf(*sink), (Statuses{"begin", "end"}));
    EXPECT_EQ(Number(object.Get(), "Result"), -5);
    Prepare(object.Get(), LocalFile("after.bin", "abc"), "after.bin");
    // Uses the same socket layer, which stays open after its one Release, so this transfer runs
    // through normally.
    EXPECT_EQ(Call(object.Get(), "Send").value.I4(), 1);
    WaitForEnds(*sink, 2);
    EXPECT_EQ(Number(object.Get(), "Result"), 0);
  }
}

}  // namespace
