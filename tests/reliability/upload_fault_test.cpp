// An upload against servers that stop half way: silent after the header, closing in the middle of
// the chunks, never sending the reply. The outcome code says which, and CancelSend ends a transfer
// the server leaves waiting within the object's stop bound.
#include <gtest/gtest.h>

#include <chrono>

#include "boundary/apartments/page_thread.h"
#include "boundary/objects/events.h"
#include "boundary/values/codepage.h"
#include "desktop_tools/upload_fixture.h"
#include "file_transformer_object.h"
#include "sendaro_identities.h"
#include "support/recording_sink.h"
#include "support/registry_objects.h"
#include "support/test_dispatch.h"

namespace {

using namespace boundary;
using sendaro::kFileTransformer;
using testsupport::Outcome;
using testsupport::RecordingSink;
using Clock = std::chrono::steady_clock;

constexpr char kAddress[] = "127.0.0.125";
constexpr auto kStopWait = std::chrono::milliseconds(1000);

class UploadFaultTest : public uploadtest::UploadFixture {
 protected:
  UploadFaultTest() : UploadFixture(kAddress) {}

  void SetUp() override {
    UploadFixture::SetUp();
    page_.Run([&] {
      ComPtr<sendaro::FileTransformerObject> made =
          MakeObject<sendaro::FileTransformerObject>(kStopWait);
      object_ = ComPtr<IDispatch>(made.Get());
      identity_ = ComPtr<IUnknown>(made->Identity());
      const ClassInfo* info = QueryAs<IProvideClassInfo>(object_.Get())->GetClassInfo();
      sink_ = MakeObject<RecordingSink>(info->events);
      ASSERT_EQ(QueryAs<IConnectionPointContainer>(object_.Get())
                    ->FindConnectionPoint(kFileTransformer.eventsIid, point_.Put()),
                S_OK);
      ASSERT_EQ(point_->Advise(sink_.Get(), &cookie_), S_OK);
    });
  }
  void TearDown() override {
    page_.Run([&] {
      if (point_) point_->Unadvise(cookie_);
      point_.Reset();
      object_.Reset();
      identity_.Reset();
    });
    UploadFixture::TearDown();
  }

  Outcome OnPage(const std::string& name, uint16_t flags, std::vector<Variant> args = {}) {
    Outcome outcome;
    page_.Run([&] { outcome = testsupport::Invoke(object_.Get(), name, flags, std::move(args)); });
    return outcome;
  }
  void Put(const std::string& name, Variant value) {
    OnPage(name, DISPATCH_PROPERTYPUT, {std::move(value)});
  }
  int32_t Number(const std::string& name) { return OnPage(name, DISPATCH_PROPERTYGET).value.I4(); }
  size_t Ends() {
    size_t ends = 0;
    for (const testsupport::RecordedEvent& event : sink_->Events())
      if (!event.args.empty() && event.args[0] == "end") ++ends;
    return ends;
  }

  void Send(const std::string& localPath, int32_t packSize) {
    Put("LocalFilePath", Variant(FromUtf8(localPath)));
    Put("RemoteFilePath", Variant(u"fault.bin"));
    Put("ServerIp", Variant(FromUtf8(kAddress)));
    Put("ServerPort", Variant(int32_t{server_->Port()}));
    Put("SendPackSize", Variant(packSize));
    ASSERT_EQ(OnPage("Send", DISPATCH_METHOD).value.I4(), 1);
  }

  PageThread page_;
  ComPtr<IDispatch> object_;
  ComPtr<IUnknown> identity_;
  ComPtr<RecordingSink> sink_;
  ComPtr<IConnectionPoint> point_;
  uint32_t cookie_ = 0;
};

TEST_F(UploadFaultTest, EachStopOfTheServerEndsWithItsOutcomeAndCancelSendWithinItsBound) {
  struct Case {
    const char* what;
    sim::UploadScript script;
    bool needsCancel;  // the server leaves the transfer waiting for ever
    int32_t result;
  } cases[] = {
      // The first chunk is never acknowledged; the cancel shuts the connection.
      {"silent after the header", {.ackChunks = 0}, true, -5},
      // Later chunks meet a closed connection: a send fails.
      {"closing in the middle of the chunks", {.closeAfterChunks = 2}, false, -5},
      // Every chunk and the end byte went out; the reply never comes.
      {"never sending the reply", {.hangAfterRequest = true}, true, -7},
  };
  // Forty chunks: enough that a send surely meets the closed connection.
  std::string file = LocalFile("forty.bin", uploadtest::Pattern(40 * 128));
  size_t ends = 0;
  for (const Case& c : cases) {
    server_->Script(c.script);
    Send(file, 128);
    if (c.needsCancel) {
      ASSERT_TRUE(server_->WaitForChunks(1, testsupport::kDeadlockLimit)) << c.what;
      if (c.script.hangAfterRequest) {
        ASSERT_TRUE(testsupport::WaitUntil([&] { return Number("FileDataSent") == 40 * 128; }))
            << c.what;
      }
      auto started = Clock::now();
      Outcome cancelled = OnPage("CancelSend", DISPATCH_METHOD);
      EXPECT_EQ(cancelled.code, S_OK) << c.what;
      EXPECT_EQ(cancelled.value.I4(), 0) << c.what;
      EXPECT_LT(Clock::now() - started, kStopWait + std::chrono::seconds(5)) << c.what;
    }
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Ends() > ends; })) << c.what;
    ends = Ends();
    EXPECT_EQ(Number("Result"), c.result) << c.what;
  }
  // The object serves a transfer afterwards.
  Send(file, 128);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return Ends() > ends; }));
  EXPECT_EQ(Number("Result"), 0);
}

}  // namespace
