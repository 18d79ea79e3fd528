// ThreadWorker as a page uses it: created through the registry on a page thread, its timers and
// one-shot threads calling back into the page with OnRunThread.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "boundary/objects/events.h"
#include "sendaro_identities.h"
#include "support/recording_sink.h"
#include "support/registry_objects.h"
#include "support/test_dispatch.h"

namespace {

using namespace boundary;
using sendaro::kThreadWorker;
using namespace std::chrono_literals;
using testsupport::RecordingSink;
using Clock = std::chrono::steady_clock;

// Threads of this process that exist now.
size_t ThreadCount() {
  std::error_code error;
  size_t count = 0;
  for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
       it.increment(error))
    ++count;
  return count;
}

// The process's address space in KiB: an ended thread that is never joined keeps its stack there.
long VirtualKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmSize:")) return std::stol(line.substr(7));
  return -1;
}

class ThreadWorkerTest : public testsupport::PageFixture {
 protected:
  void SetUp() override {
    page_.Run([this] { pageThread_ = std::this_thread::get_id(); });
    object_ = Create("Sendaro.ThreadWorker.1");
    ASSERT_TRUE(object_);
    sink_ = Advise(object_.Get());
  }

  void ReleaseObjects() override {
    if (object_ && cookie_) Point(object_.Get())->Unadvise(cookie_);
    object_.Reset();
    held_.clear();
  }

  ComPtr<RecordingSink> Advise(IDispatch* object) {
    ComPtr<RecordingSink> sink;
    page_.Run([&] {
      const ClassInfo* info = QueryAs<IProvideClassInfo>(object)->GetClassInfo();
      ASSERT_TRUE(info && info->events);
      sink = MakeObject<RecordingSink>(info->events);
      ASSERT_EQ(Point(object)->Advise(sink.Get(), &cookie_), S_OK);
    });
    return sink;
  }
  // Held only for a call: a connection point keeps its object alive.
  static ComPtr<IConnectionPoint> Point(IDispatch* object) {
    ComPtr<IConnectionPoint> point;
    EXPECT_EQ(QueryAs<IConnectionPointContainer>(object)->FindConnectionPoint(
                  kThreadWorker.eventsIid, point.Put()),
              S_OK);
    return point;
  }

  int32_t Run(const std::string& member, const std::u16string& name) {
    testsupport::Outcome outcome = Call(object_.Get(), member, {Variant(name)});
    EXPECT_EQ(outcome.code, S_OK) << member;
    return outcome.value.I4();
  }

  // The names of the events so far, each checked to have come on the page thread.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const testsupport::RecordedEvent& event : sink_->Events()) {
      EXPECT_EQ(event.thread, pageThread_) << "OnRunThread off the page thread";
      names.push_back(event.args.empty() ? "?" : event.args[0].value_or("(null)"));
    }
    return names;
  }
  size_t Count() { return sink_->Events().size(); }
  void WaitForCount(size_t count, std::chrono::milliseconds limit = testsupport::kDeadlockLimit) {
    if (!testsupport::WaitUntil([&] { return Count() >= count; }, limit))
      ADD_FAILURE() << "expected " << count << " events, got " << Count();
  }
  // No further event comes within a little more than a timer's period.
  void ExpectQuiet() {
    size_t before = Count();
    std::this_thread::sleep_for(1300ms);
    EXPECT_EQ(Count(), before) << "an event came after the stop";
  }

  std::thread::id pageThread_;
  ComPtr<IDispatch> object_;
  ComPtr<RecordingSink> sink_;
  uint32_t cookie_ = 0;
};

TEST_F(ThreadWorkerTest, TimerRaisesAtOnceThenEverySecondUntilStopped) {
  Clock::time_point start = Clock::now();
  EXPECT_EQ(Run("StartTimer", u"a"), 0);
  WaitForCount(1);
  Clock::time_point first = Clock::now();
  WaitForCount(2);
  Clock::time_point second = Clock::now();
  EXPECT_LT(first - start, 900ms) << "the first event waited for a period";
  EXPECT_GE(second - first, 800ms) << "the second event came without the pause";

  Clock::time_point stopping = Clock::now();
  EXPECT_EQ(Run("StopTimer", u"a"), 0);
  EXPECT_LT(Clock::now() - stopping, 2s) << "the stop waited out the timer's pause";
  ExpectQuiet();
  std::vector<std::string> names = Names();
  EXPECT_EQ(names, std::vector<std::string>(names.size(), "a"));
}

TEST_F(ThreadWorkerTest, StopThreadStopsATimerAndStopTimerAOneShot) {
  EXPECT_EQ(Run("StartTimer", u"t"), 0);
  WaitForCount(1);
  EXPECT_EQ(Run("StopThread", u"t"), 0);
  ExpectQuiet();

  size_t before = Count();
  EXPECT_EQ(Run("StartThread", u"o"), 0);
  WaitForCount(before + 1);
  EXPECT_EQ(Run("StopTimer", u"o"), 0);  // a one-shot that has fired already
}

TEST_F(ThreadWorkerTest, NamesAreExactAndOnlyStartedOnesCanBeStopped) {
  for (const char* stop : {"StopTimer", "StopThread"}) EXPECT_EQ(Run(stop, u"never"), 1) << stop;

  for (const char16_t* name : {u"A", u"a", u""}) {
    size_t before = Count();
    EXPECT_EQ(Run("StartThread", name), 0);
    WaitForCount(before + 1);
  }
  EXPECT_EQ(Names(), (std::vector<std::string>{"A", "a", ""}));
  EXPECT_EQ(Run("StopThread", u"b"), 1);
  EXPECT_EQ(Run("StopThread", u"A"), 0);
  EXPECT_EQ(Run("StopThread", u"a"), 0);
  EXPECT_EQ(Run("StopTimer", u""), 0);
  EXPECT_EQ(Run("StopTimer", u" a"), 1);
}

TEST_F(ThreadWorkerTest, EachStartOfAOneShotRaisesOnce) {
  EXPECT_EQ(Run("StartThread", u"b"), 0);
  WaitForCount(1);
  EXPECT_EQ(Run("StartThread", u"b"), 0);
  WaitForCount(2);
  std::this_thread::sleep_for(1300ms);
  EXPECT_EQ(Names(), (std::vector<std::string>{"b", "b"}));
}

TEST_F(ThreadWorkerTest, ANameStartedAsATimerRunsAsATimerAgain) {
  EXPECT_EQ(Run("StartTimer", u"c"), 0);
  WaitForCount(1);
  EXPECT_EQ(Run("StopTimer", u"c"), 0);
  EXPECT_EQ(Run("StartThread", u"c"), 0);
  // A one-shot would stop at one more event.
  WaitForCount(3);
  EXPECT_EQ(Run("StopThread", u"c"), 0);
  ExpectQuiet();
}

TEST_F(ThreadWorkerTest, StartingARunningTimerAgainGivesTwoStreams) {
  EXPECT_EQ(Run("StartTimer", u"d"), 0);
  EXPECT_EQ(Run("StartTimer", u"d"), 0);
  // One stream needs three periods for four events.
  WaitForCount(4, 2500ms);
  EXPECT_EQ(Run("StopTimer", u"d"), 0);
  ExpectQuiet();
}

TEST_F(ThreadWorkerTest, StopInsideTheTimersOwnHandlerReturnsAtOnce) {
  std::optional<int32_t> stopped;
  std::chrono::nanoseconds took{};
  sink_->onEvent = [&](const testsupport::RecordedEvent&) {
    if (stopped) return;
    Clock::time_point start = Clock::now();
    testsupport::Outcome outcome =
        testsupport::Invoke(object_.Get(), "StopTimer", DISPATCH_METHOD, {Variant(u"s")});
    took = Clock::now() - start;
    stopped = outcome.value.I4();
  };
  EXPECT_EQ(Run("StartTimer", u"s"), 0);
  WaitForCount(1);
  ExpectQuiet();
  page_.Run([&] {
    EXPECT_EQ(stopped, 0);
    EXPECT_LT(took, 2s) << "the stop waited for the handler it was called from";
  });
  // The worker can be started and stopped again afterwards.
  page_.Run([&] { sink_->onEvent = nullptr; });
  EXPECT_EQ(Run("StartTimer", u"s"), 0);
  WaitForCount(2);
  EXPECT_EQ(Run("StopTimer", u"s"), 0);
}

TEST_F(ThreadWorkerTest, ReleasingTheObjectStopsItsTimers) {
  EXPECT_EQ(Run("StartTimer", u"x"), 0);
  EXPECT_EQ(Run("StartTimer", u"y"), 0);
  EXPECT_EQ(Run("StartThread", u"z"), 0);
  WaitForCount(3);
  Clock::time_point start = Clock::now();
  page_.Run([&] {
    object_.Reset();
    held_.clear();
  });
  EXPECT_LT(Clock::now() - start, 3s);
  ExpectQuiet();
}

TEST_F(ThreadWorkerTest, ReleasingTheObjectInsideItsOwnHandlerEndsItCleanly) {
  sink_->onEvent = [&](const testsupport::RecordedEvent&) {
    object_.Reset();
    held_.clear();
  };
  EXPECT_EQ(Run("StartTimer", u"r"), 0);
  WaitForCount(1);
  ExpectQuiet();
  page_.Run([&] { EXPECT_FALSE(object_); });
}

TEST_F(ThreadWorkerTest, EndedOneShotsAreJoinedWhicheverNameStartsNext) {
  // One job per name, as a page that names each job afresh; each waits for its event.
  auto startOneShots = [&](const std::string& prefix, int count) {
    for (int i = 0; i < count; ++i) {
      size_t before = Count();
      ASSERT_EQ(Run("StartThread", FromUtf8(prefix + std::to_string(i))), 0);
      WaitForCount(before + 1);
    }
  };
  // The first jobs settle what is made once (the C library's per-thread pools and caches).
  startOneShots("warm-", 20);
  size_t threads = ThreadCount();
  long kib = VirtualKiB();
  ASSERT_GT(kib, 0);

  startOneShots("job-", 200);
  startOneShots("last", 1);
  std::this_thread::sleep_for(100ms);
  // Each thread left unjoined would hold its stack (8 MiB by default): 200 of them well over 1 GiB.
  EXPECT_LT(VirtualKiB() - kib, 256 * 1024) << "ended threads were not joined";
  EXPECT_LE(ThreadCount(), threads + 2);
  EXPECT_EQ(Run("StopThread", u"job-0"), 0) << "an ended one-shot keeps its name";
  EXPECT_EQ(Run("StopThread", u"last0"), 0);
}

}  // namespace
