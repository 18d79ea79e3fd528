#include "boundary/objects/events.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "boundary/apartments/page_thread.h"
#include "support/recording_sink.h"
#include "support/test_dispatch.h"

namespace boundary {
namespace {

using namespace std::chrono_literals;
using testsupport::Async;
using testsupport::Await;
using testsupport::RecordingSink;
using testsupport::RefCount;

constexpr std::chrono::milliseconds kModalLimit = 5s;  // below the deadlock limit

const InterfaceInfo kCallEvents{
    "CallEvents",
    MakeGuid("{5D0C4E2B-7A61-4F38-9E15-B2C8A0F3D947}"),
    {{.name = "Ringing", .id = 1, .params = {}}, {.name = "Answered", .id = 2, .params = {}}}};

// The smallest owner of a connection point: an object that shows it as a container.
class EventSource final : public ComObject<IConnectionPointContainer> {
 public:
  explicit EventSource(bool* destroyed = nullptr) : destroyed_(destroyed) {}
  ~EventSource() override {
    if (destroyed_) *destroyed_ = true;
  }

  HRESULT FindConnectionPoint(const IID& iid, IConnectionPoint** point) override {
    if (!point) return E_POINTER;
    *point = nullptr;
    if (iid != kCallEvents.iid) return CONNECT_E_NOCONNECTION;
    point_.AddRef();
    *point = &point_;
    return S_OK;
  }
  std::vector<ComPtr<IConnectionPoint>> EnumConnectionPoints() override {
    return {ComPtr<IConnectionPoint>(&point_)};
  }

  ConnectionPoint& Point() { return point_; }

 private:
  bool* destroyed_;
  ConnectionPoint point_{*this, kCallEvents};
};

// A sink that reports its own destruction.
class DyingSink final : public ComObject<IDispatch> {
 public:
  explicit DyingSink(std::function<void()> onDestroyed) : onDestroyed_(std::move(onDestroyed)) {}
  ~DyingSink() override { onDestroyed_(); }

  HRESULT GetIDsOfNames(std::u16string_view, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID, uint16_t, std::span<const Variant>, Variant*, ExcepInfo*) override {
    if (onInvoke) onInvoke();
    return S_OK;
  }
  const InterfaceInfo* GetTypeInfo() override { return nullptr; }

  std::function<void()> onInvoke;

 private:
  std::function<void()> onDestroyed_;
};

class ConnectionPointTest : public testing::Test {
 protected:
  // A sink that notes `label` in the shared call order each time it is called.
  ComPtr<RecordingSink> NewSink(std::string label = "") {
    auto sink = MakeObject<RecordingSink>(&kCallEvents);
    if (!label.empty()) {
      sink->onEvent = [this, label](const testsupport::RecordedEvent&) {
        std::lock_guard lock(orderMutex_);
        order_.push_back(label);
      };
    }
    return sink;
  }
  uint32_t Advise(IUnknown* sink) {
    uint32_t cookie = 0;
    EXPECT_EQ(point_.Advise(sink, &cookie), S_OK);
    return cookie;
  }
  // The labels called since the last look, in order.
  std::vector<std::string> TakeOrder() {
    std::lock_guard lock(orderMutex_);
    return std::exchange(order_, {});
  }

  ComPtr<EventSource> source_ = MakeObject<EventSource>();
  ConnectionPoint& point_ = source_->Point();
  std::mutex orderMutex_;
  std::vector<std::string> order_;
};

TEST_F(ConnectionPointTest, CookiesAreNonZeroDistinctAndNameOneConnectionEach) {
  IID iid{};
  EXPECT_EQ(point_.GetConnectionInterface(&iid), S_OK);
  EXPECT_EQ(iid, kCallEvents.iid);

  auto first = NewSink(), second = NewSink();
  // The same sink connected twice holds two connections.
  uint32_t c1 = Advise(first.Get()), c2 = Advise(second.Get()), c3 = Advise(first.Get());
  EXPECT_NE(c1, 0u);
  EXPECT_NE(c2, 0u);
  EXPECT_NE(c3, 0u);
  EXPECT_EQ((std::set<uint32_t>{c1, c2, c3}).size(), 3u);
  EXPECT_EQ(point_.SinkCount(), 3u);

  EXPECT_EQ(point_.Unadvise(c1), S_OK);
  uint32_t c4 = Advise(second.Get());
  EXPECT_EQ((std::set<uint32_t>{0, c1, c2, c3, c4}).size(), 5u);
  // A stale or made-up cookie disconnects nothing.
  for (uint32_t stale : {c1, 0u, c4 + 1000}) {
    EXPECT_EQ(point_.Unadvise(stale), CONNECT_E_NOCONNECTION) << stale;
  }
  EXPECT_EQ(point_.SinkCount(), 3u);

  point_.Raise(1);
  EXPECT_EQ(first->Events().size(), 1u);   // through c3
  EXPECT_EQ(second->Events().size(), 2u);  // through c2 and c4
}

TEST_F(ConnectionPointTest, AdviseRefusesASinkWithoutIDispatch) {
  auto plain = MakeObject<ComObject<IUnknown>>();
  uint32_t before = RefCount(plain.Get());
  uint32_t cookie = 77;
  EXPECT_EQ(point_.Advise(plain.Get(), &cookie), CONNECT_E_CANNOTCONNECT);
  EXPECT_EQ(cookie, 0u);
  EXPECT_EQ(point_.SinkCount(), 0u);
  EXPECT_EQ(RefCount(plain.Get()), before);
}

TEST_F(ConnectionPointTest, RaiseCallsEverySinkInAdviseOrderWithTheEventAndItsArguments) {
  auto a = NewSink("a"), b = NewSink("b"), c = NewSink("c");
  // Connected in another order than created: the order of connecting is what counts.
  Advise(b.Get());
  Advise(a.Get());
  Advise(c.Get());

  std::vector<Variant> args{Variant(u"+15551234"), Variant(u"queue 7")};
  point_.Raise(2, args);
  point_.Raise(1);

  EXPECT_EQ(TakeOrder(), (std::vector<std::string>{"b", "a", "c", "b", "a", "c"}));
  for (RecordingSink* sink : {a.Get(), b.Get(), c.Get()}) {
    auto events = sink->Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].id, 2);
    EXPECT_EQ(events[0].args, (std::vector<std::optional<std::string>>{"+15551234", "queue 7"}));
    EXPECT_EQ(events[1].id, 1);
    EXPECT_TRUE(events[1].args.empty());
  }
}

// What the first sink does while the first of two events runs.
enum class Reentry { None, UnadviseItself, UnadviseALaterSink, AdviseANewSink, UnadviseAll };

struct RaiseCase {
  const char* name;
  HRESULT firstAnswers;
  Reentry firstDoes;
  bool onlyThePointHoldsFirst;     // the test drops its own reference to the first sink
  std::string calledByFirstRaise;  // the sinks' labels in call order
  std::string calledBySecondRaise;
};
void PrintTo(const RaiseCase& test, std::ostream* out) {
  *out << test.name;
}

class ConnectionPointRaiseTest : public ConnectionPointTest,
                                 public testing::WithParamInterface<RaiseCase> {};

TEST_P(ConnectionPointRaiseTest, KeepsGoingWhateverASinkDoes) {
  const RaiseCase& test = GetParam();
  auto a = NewSink("a"), b = NewSink("b"), c = NewSink("c"), d = NewSink("d");
  uint32_t cookieA = 0, cookieB = 0;
  bool acted = false;  // the first sink acts once, in the first raise
  auto wrapped = a->onEvent;
  a->onEvent = [&, wrapped](const testsupport::RecordedEvent& event) {
    wrapped(event);
    if (std::exchange(acted, true)) return;
    switch (test.firstDoes) {
      case Reentry::None: break;
      case Reentry::UnadviseItself: EXPECT_EQ(point_.Unadvise(cookieA), S_OK); break;
      case Reentry::UnadviseALaterSink: EXPECT_EQ(point_.Unadvise(cookieB), S_OK); break;
      case Reentry::AdviseANewSink: Advise(d.Get()); break;
      case Reentry::UnadviseAll: point_.UnadviseAll(); break;
    }
  };
  a->answer = test.firstAnswers;
  cookieA = Advise(a.Get());
  cookieB = Advise(b.Get());
  Advise(c.Get());
  if (test.onlyThePointHoldsFirst) a = nullptr;

  // On a helper thread: a raise that deadlocks on a sink's reentry fails instead of hanging.
  auto raise = [&](DISPID id) {
    auto raising = Async([&] { point_.Raise(id); });
    Await(raising, "a raise");
  };
  auto calls = [&] {
    std::string labels;
    for (const std::string& label : TakeOrder()) labels += label;
    return labels;
  };
  raise(1);
  std::string first = calls();
  // A sink connected during the raise may or may not hear it, but at most once.
  EXPECT_LE(std::erase(first, 'd'), 1u);
  EXPECT_EQ(first, test.calledByFirstRaise);

  raise(2);
  EXPECT_EQ(calls(), test.calledBySecondRaise);
}

INSTANTIATE_TEST_SUITE_P(
    , ConnectionPointRaiseTest,
    testing::Values(
        RaiseCase{"Failing", E_FAIL, Reentry::None, false, "abc", "abc"},
        RaiseCase{"Throwing", DISP_E_EXCEPTION, Reentry::None, false, "abc", "abc"},
        RaiseCase{"UnadvisingItself", S_OK, Reentry::UnadviseItself, false, "abc", "bc"},
        // The raise keeps the sink alive until its call has returned.
        RaiseCase{"UnadvisingItselfHeldOnlyByThePoint", S_OK, Reentry::UnadviseItself, true, "abc",
                  "bc"},
        RaiseCase{"UnadvisingALaterSink", S_OK, Reentry::UnadviseALaterSink, false, "ac", "ac"},
        RaiseCase{"AdvisingANewSink", S_OK, Reentry::AdviseANewSink, false, "abc", "abcd"},
        RaiseCase{"UnadvisingAll", S_OK, Reentry::UnadviseAll, false, "a", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConnectionPointTest, ReferencesToThePointCountOnItsOwner) {
  bool destroyed = false;
  auto source = MakeObject<EventSource>(&destroyed);
  IUnknown* owner = source.Get();
  ConnectionPoint& point = source->Point();
  const uint32_t base = RefCount(owner);

  point.AddRef();
  EXPECT_EQ(RefCount(owner), base + 1);
  point.Release();
  EXPECT_EQ(RefCount(owner), base);

  ComPtr<IConnectionPoint> found;
  ASSERT_EQ(source->FindConnectionPoint(kCallEvents.iid, found.Put()), S_OK);
  ComPtr<IConnectionPoint> asked = found.As<IConnectionPoint>();
  ComPtr<IUnknown> unknown = found.As<IUnknown>();
  ASSERT_TRUE(asked);
  ASSERT_TRUE(unknown);
  EXPECT_EQ(RefCount(owner), base + 3);

  // A reference to the point alone keeps its owner alive.
  source = nullptr;
  asked = nullptr;
  unknown = nullptr;
  EXPECT_FALSE(destroyed);
  found = nullptr;
  EXPECT_TRUE(destroyed);
}

TEST_F(ConnectionPointTest, UnadviseAndUnadviseAllReleaseTheSinks) {
  auto a = NewSink("a"), b = NewSink("b"), c = NewSink("c");
  const uint32_t held = RefCount(a.Get());
  uint32_t cookieA = Advise(a.Get());
  Advise(b.Get());
  Advise(c.Get());
  for (RecordingSink* sink : {a.Get(), b.Get(), c.Get()}) EXPECT_EQ(RefCount(sink), held + 1);

  EXPECT_EQ(point_.Unadvise(cookieA), S_OK);
  EXPECT_EQ(RefCount(a.Get()), held);
  point_.UnadviseAll();
  EXPECT_EQ(RefCount(b.Get()), held);
  EXPECT_EQ(RefCount(c.Get()), held);
  EXPECT_EQ(point_.SinkCount(), 0u);
  point_.Raise(1);
  EXPECT_TRUE(TakeOrder().empty());

  // A sink that only the point holds dies with its connection.
  bool gone = false;
  ComPtr<DyingSink> dying = MakeObject<DyingSink>([&] { gone = true; });
  uint32_t cookie = Advise(dying.Get());
  dying = nullptr;
  EXPECT_FALSE(gone);
  EXPECT_EQ(point_.Unadvise(cookie), S_OK);
  EXPECT_TRUE(gone);
}

// A sink's last release runs its destructor, which may use the point again (to disconnect its
// other connection, say). A second thread stands in for that use: were the point still locked,
// a call on the releasing thread itself would deadlock, this one just shows up as blocked.
enum class Release { ByUnadvise, ByUnadviseAll, AfterUnadvisingItselfInARaise };

struct ReleaseCase {
  const char* name;
  Release how;
};
void PrintTo(const ReleaseCase& test, std::ostream* out) {
  *out << test.name;
}

class ConnectionPointReleaseTest : public ConnectionPointTest,
                                   public testing::WithParamInterface<ReleaseCase> {};

TEST_P(ConnectionPointReleaseTest, ReleasesTheSinkOutsideThePointsLock) {
  std::future<size_t> probe;
  bool blocked = false;
  bool gone = false;
  ComPtr<DyingSink> sink = MakeObject<DyingSink>([&] {
    gone = true;
    probe = Async([&] { return point_.SinkCount(); });
    blocked = probe.wait_for(500ms) != std::future_status::ready;
  });
  uint32_t cookie = Advise(sink.Get());
  sink->onInvoke = [&] { point_.Unadvise(cookie); };
  sink = nullptr;

  switch (GetParam().how) {
    case Release::ByUnadvise: EXPECT_EQ(point_.Unadvise(cookie), S_OK); break;
    case Release::ByUnadviseAll: point_.UnadviseAll(); break;
    case Release::AfterUnadvisingItselfInARaise: point_.Raise(1); break;
  }
  ASSERT_TRUE(gone);
  Await(probe, "the probe of the point");
  EXPECT_FALSE(blocked) << "the sink was released while the point was locked";
}

INSTANTIATE_TEST_SUITE_P(, ConnectionPointReleaseTest,
                         testing::Values(ReleaseCase{"ByUnadvise", Release::ByUnadvise},
                                         ReleaseCase{"ByUnadviseAll", Release::ByUnadviseAll},
                                         ReleaseCase{"AfterUnadvisingItselfInARaise",
                                                     Release::AfterUnadvisingItselfInARaise}),
                         [](const auto& info) { return std::string(info.param.name); });

class EventsAcrossThreadsTest : public ConnectionPointTest {
 protected:
  void SetUp() override {
    OnPage([&] { pageThread_ = std::this_thread::get_id(); });
  }

  HRESULT OnPage(const std::function<void()>& task) {
    auto call = Async([&] { return page_.Run(task); });
    return Await(call, "a call into the page");
  }

  PageThread page_;
  std::thread::id pageThread_;
};

TEST_F(EventsAcrossThreadsTest, WorkerRaiseRunsPageSinksOnThePageWhileTheWorkerWaits) {
  auto first = NewSink("first"), second = NewSink("second"), unbound = NewSink("unbound");
  int finished = 0;  // plain: ThreadSanitizer reports it if the raise did not wait for the sink
  auto wrapped = first->onEvent;
  first->onEvent = [&, wrapped](const testsupport::RecordedEvent& event) {
    wrapped(event);
    std::this_thread::sleep_for(10ms);
    ++finished;
  };
  OnPage([&] {
    Advise(first.Get());
    Advise(second.Get());
  });
  // Connected on a thread that runs no apartment: called on whichever thread raises.
  Advise(unbound.Get());

  std::thread::id workerThread;
  auto worker = Async([&] {
    workerThread = std::this_thread::get_id();
    std::vector<Variant> args{Variant(u"agent 12")};
    point_.Raise(1, args);
    return finished;
  });
  EXPECT_EQ(Await(worker, "the raising worker"), 1);
  EXPECT_EQ(TakeOrder(), (std::vector<std::string>{"first", "second", "unbound"}));
  ASSERT_EQ(first->Events().size(), 1u);
  EXPECT_EQ(first->Events()[0].thread, pageThread_);
  EXPECT_EQ(first->Events()[0].args, (std::vector<std::optional<std::string>>{"agent 12"}));
  ASSERT_EQ(second->Events().size(), 1u);
  EXPECT_EQ(second->Events()[0].thread, pageThread_);
  ASSERT_EQ(unbound->Events().size(), 1u);
  EXPECT_EQ(unbound->Events()[0].thread, workerThread);

  // Raised on the page itself, every sink runs there at once.
  OnPage([&] {
    point_.Raise(2);
    finished += 10;
  });
  EXPECT_EQ(finished, 12);
  for (RecordingSink* sink : {first.Get(), second.Get(), unbound.Get()}) {
    ASSERT_EQ(sink->Events().size(), 2u);
    EXPECT_EQ(sink->Events()[1].thread, pageThread_);
  }
}

TEST_F(EventsAcrossThreadsTest, WorkerRaiseIsServedWhileThePageWaitsForTheWorker) {
  auto sink = NewSink("sink");
  bool inModalWait = false;  // touched on the page only
  bool calledInModalWait = false;
  auto wrapped = sink->onEvent;
  sink->onEvent = [&, wrapped](const testsupport::RecordedEvent& event) {
    wrapped(event);
    calledInModalWait = inModalWait;
  };
  OnPage([&] { Advise(sink.Get()); });

  std::atomic<bool> raised{false};
  std::future<void> worker;
  bool waited = false;
  OnPage([&] {
    worker = Async([&] {
      point_.Raise(1);
      raised = true;
      page_.Apartment()->Wake();
    });
    inModalWait = true;
    waited = page_.Apartment()->ModalWait([&] { return raised.load(); }, kModalLimit);
    inModalWait = false;
  });
  Await(worker, "the raising worker");

  EXPECT_TRUE(waited) << "the wait ran out: the worker's event was not served during it";
  EXPECT_TRUE(calledInModalWait);
  ASSERT_EQ(sink->Events().size(), 1u);
  EXPECT_EQ(sink->Events()[0].thread, pageThread_);
}

// Two pages, each raising an event whose sink the other page connected, at the same moment: each
// raise waits for the other page, which must keep serving the call marshalled to it meanwhile.
TEST(EventsBetweenPages, TwoPagesRaisingIntoEachOthersSinksAtOnceBothComplete) {
  PageThread pageA, pageB;
  std::thread::id threadA, threadB;
  ASSERT_EQ(pageA.Run([&] { threadA = std::this_thread::get_id(); }), S_OK);
  ASSERT_EQ(pageB.Run([&] { threadB = std::this_thread::get_id(); }), S_OK);
  auto sourceA = MakeObject<EventSource>(), sourceB = MakeObject<EventSource>();
  auto sinkOnB = MakeObject<RecordingSink>(&kCallEvents);
  auto sinkOnA = MakeObject<RecordingSink>(&kCallEvents);
  uint32_t cookie = 0;
  ASSERT_EQ(pageB.Run([&] { EXPECT_EQ(sourceA->Point().Advise(sinkOnB.Get(), &cookie), S_OK); }),
            S_OK);
  ASSERT_EQ(pageA.Run([&] { EXPECT_EQ(sourceB->Point().Advise(sinkOnA.Get(), &cookie), S_OK); }),
            S_OK);

  for (int round = 0; round < 20; ++round) {
    // Both pages are inside their tasks before either raises, so neither is idle in its loop.
    std::atomic<int> ready{0};
    auto raiseOn = [&](PageThread& page, EventSource& source, DISPID id) {
      return Async([&page, &source, &ready, id] {
        return page.Run([&] {
          ++ready;
          EXPECT_TRUE(testsupport::WaitUntil([&] { return ready.load() == 2; }));
          source.Point().Raise(id);
        });
      });
    };
    auto raisingA = raiseOn(pageA, *sourceA, 1);
    auto raisingB = raiseOn(pageB, *sourceB, 2);
    EXPECT_EQ(Await(raisingA, "page A's raise into page B"), S_OK);
    EXPECT_EQ(Await(raisingB, "page B's raise into page A"), S_OK);
  }

  auto events = sinkOnB->Events();
  ASSERT_EQ(events.size(), 20u);
  for (const auto& event : events) {
    EXPECT_EQ(event.id, 1);
    EXPECT_EQ(event.thread, threadB);
  }
  events = sinkOnA->Events();
  ASSERT_EQ(events.size(), 20u);
  for (const auto& event : events) {
    EXPECT_EQ(event.id, 2);
    EXPECT_EQ(event.thread, threadA);
  }
  sourceA->Point().UnadviseAll();
  sourceB->Point().UnadviseAll();
  pageA.Stop();
  pageB.Stop();
}

// A page waiting for a call into another page keeps serving its own calls, and its wait ends with
// RPC_E_DISCONNECTED when the other page stops before serving it.
TEST(EventsBetweenPages, APageWaitingForAnotherServesItsOwnCallsAndIsReleasedWhenThatOneStops) {
  PageThread pageA, pageB;
  std::atomic<bool> busy{false}, release{false}, waiting{false}, called{false};
  // Page B is kept busy, so page A's call stays queued there.
  auto busyB = Async([&] {
    return pageB.Run([&] {
      busy = true;
      testsupport::WaitUntil([&] { return release.load(); });
    });
  });
  ASSERT_TRUE(testsupport::WaitUntil([&] { return busy.load(); }));
  auto callingB = Async([&] {
    HRESULT inner = S_OK;
    HRESULT outer = pageA.Run([&] {
      waiting = true;
      inner = pageB.Apartment()->Call([&] { called = true; });
    });
    return outer == S_OK ? inner : outer;
  });
  ASSERT_TRUE(testsupport::WaitUntil([&] { return waiting.load(); }));
  auto served = Async([&] { return pageA.Run([] {}); });
  EXPECT_EQ(Await(served, "a call into page A while it waits for page B"), S_OK);

  // Page B is told to quit before its busy task ends, so it stops without serving the call.
  static_cast<MessageLoop*>(pageB.Apartment())->Quit();
  release = true;
  EXPECT_EQ(Await(callingB, "page A's call into the stopping page B"), RPC_E_DISCONNECTED);
  EXPECT_FALSE(called.load());
  EXPECT_EQ(Await(busyB, "page B's busy task"), S_OK);
  pageB.Stop();
  pageA.Stop();
}

}  // namespace
}  // namespace boundary
