// A thousand uploads in a row through one FileTransformer, files of many sizes and chunk sizes:
// every one is accepted and arrives byte-identical.
#include <gtest/gtest.h>

#include "boundary/apartments/page_thread.h"
#include "boundary/objects/events.h"
#include "boundary/values/codepage.h"
#include "desktop_tools/upload_fixture.h"
#include "sendaro_identities.h"
#include "support/recording_sink.h"
#include "support/registry_objects.h"
#include "support/test_dispatch.h"

namespace {

using namespace boundary;
using sendaro::kFileTransformer;
using testsupport::RecordingSink;

constexpr char kAddress[] = "127.0.0.135";
constexpr int kUploads = 1000;

// Drives the object on page_'s thread while the test waits on its own. Put and Do pass each call
// through page_.Run, the sink's handler raises ends_ under mutex_, and the test polls Ends() to
// learn that a transfer is over.
class UploadsLoadTest : public uploadtest::UploadFixture {
 protected:
  UploadsLoadTest() : UploadFixture(kAddress) {}
  void TearDown() override {
    // The sink is disconnected and the pointers dropped on the page thread, where they were
    // obtained. point_ is still null if the test stopped before finding the connection point.
    page_.Run([&] {
      if (point_) point_->Unadvise(cookie_);
      point_.Reset();
      object_.Reset();
    });
    UploadFixture::TearDown();
  }

  void Put(const std::string& name, Variant value) {
    page_.Run([&] {
      testsupport::Invoke(object_.Get(), name, DISPATCH_PROPERTYPUT, {std::move(value)});
    });
  }
  testsupport::Outcome Do(const std::string& name, uint16_t flags) {
    // The lambda fills this by reference, so page_.Run has to finish the lambda before the return
    // below.
    testsupport::Outcome outcome;
    page_.Run([&] { outcome = testsupport::Invoke(object_.Get(), name, flags); });
    return outcome;
  }
  size_t Ends() {
    std::lock_guard lock(mutex_);
    return ends_;
  }

  // Declared before the pointers so that it is destroyed after them.
  PageThread page_;
  ComPtr<IDispatch> object_;
  ComPtr<RecordingSink> sink_;
  ComPtr<IConnectionPoint> point_;
  uint32_t cookie_ = 0;
  std::mutex mutex_;
  size_t ends_ = 0;
};

TEST_F(UploadsLoadTest, AThousandUploadsInARowArriveByteIdentical) {
  page_.Run([&] {
    RegistryStore store(testsupport::RegistryPath());
    ComPtr<IUnknown> unknown;
    std::string error;
    ASSERT_EQ(CreateObject(store, "Sendaro.FileTransformer.1", &unknown, &error), S_OK) << error;
    object_ = unknown.As<IDispatch>();
    const ClassInfo* info = QueryAs<IProvideClassInfo>(object_.Get())->GetClassInfo();
    sink_ = MakeObject<RecordingSink>(info->events);
    // Only the count of ends is kept: a thousand transfers raise many thousands of events.
    sink_->onEvent = [this](const testsupport::RecordedEvent& event) {
      if (!event.args.empty() && event.args[0] == "end") {
        std::lock_guard lock(mutex_);
        ++ends_;
      }
    };
    ASSERT_EQ(QueryAs<IConnectionPointContainer>(object_.Get())
                  ->FindConnectionPoint(kFileTransformer.eventsIid, point_.Put()),
              S_OK);
    ASSERT_EQ(point_->Advise(sink_.Get(), &cookie_), S_OK);
  });
  // A failed ASSERT inside the lambda leaves only the lambda, so the test body checks for itself
  // that there is an object to use.
  ASSERT_TRUE(object_);
  Put("ServerIp", Variant(FromUtf8(kAddress)));
  Put("ServerPort", Variant(int32_t{server_->Port()}));
  int failures = 0;
  for (int i = 0; i < kUploads && failures < 5; ++i) {
    // Sizes from empty to about 40 KB, chunks from 1 byte to 4 KB, so every edge of a chunk shows.
    size_t size = (static_cast<size_t>(i) * 7919) % 40000;
    // Rounds 0, 100, 200 and so on send an empty file; round 6, for example, sends 47514 % 40000 =
    // 7514 bytes.
    if (i % 100 == 0) size = 0;
    // Stays within 1 to 4096: round 1 gives 132, and round 32 wraps to 1 + 4192 % 4096 = 97.
    int32_t chunk = 1 + (i * 131) % 4096;
    std::string bytes = uploadtest::Pattern(size, static_cast<uint64_t>(i) + 1);
    std::string local = LocalFile("up.bin", bytes);
    std::string remote = "load/" + std::to_string(i) + ".bin";
    Put("LocalFilePath", Variant(FromUtf8(local)));
    Put("RemoteFilePath", Variant(FromUtf8(remote)));
    Put("SendPackSize", Variant(chunk));
    // Taken before Send, because the end event may be raised before Send's result is back here; a
    // later count could already include it, and the wait would time out.
    size_t before = Ends();
    ASSERT_EQ(Do("Send", DISPATCH_METHOD).value.I4(), 1) << i;
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Ends() > before; })) << i;
    int32_t result = Do("Result", DISPATCH_PROPERTYGET).value.I4();
    sim::UploadRecord upload = Upload(static_cast<size_t>(i));
    // The empty path is ruled out first, since file_size throws when there is no such file.
    bool same = result == 0 && !upload.storedAt.empty() &&
                uploadtest::FileHash(upload.storedAt) == uploadtest::FileHash(local) &&
                std::filesystem::file_size(upload.storedAt) == size;
    EXPECT_TRUE(same) << "upload " << i << " of " << size << " bytes, chunk " << chunk
                      << ": result " << result << ", stored at '" << upload.storedAt << "'";
    if (!same) ++failures;
    // With an error code, a failed removal does not throw and end the test.
    std::error_code ignored;
    if (!upload.storedAt.empty()) std::filesystem::remove(upload.storedAt, ignored);
  }
  EXPECT_EQ(failures, 0);
}

}  // namespace
