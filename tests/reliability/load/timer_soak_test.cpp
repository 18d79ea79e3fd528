// A soak of ThreadWorker's timers: several timers tick for ten minutes (AGENTDESK_SOAK_SECONDS
// to change it) with handlers of varying length. No event comes later than a second after the
// previous handler returned plus 100 ms, and the process's memory does not grow.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "boundary/apartments/page_thread.h"
#include "boundary/objects/events.h"
#include "boundary/values/codepage.h"
#include "sendaro_identities.h"
#include "support/recording_sink.h"
#include "support/registry_objects.h"

namespace {

using namespace boundary;
using sendaro::kThreadWorker;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kTimers = 4;
constexpr auto kInterval = milliseconds(1000);
constexpr auto kLateBy = milliseconds(100);

long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

std::chrono::seconds SoakLength() {
  const char* text = std::getenv("AGENTDESK_SOAK_SECONDS");
  return std::chrono::seconds(text && std::atoi(text) > 0 ? std::atoi(text) : 600);
}

struct TimerTrack {
  Clock::time_point lastReturn{};
  int events = 0;
  milliseconds worstLateness{0};
};

TEST(TimerSoak, TimersStayOnTimeAndMemoryStaysFlat) {
  PageThread page;
  ComPtr<IDispatch> worker;
  ComPtr<IConnectionPoint> point;
  uint32_t cookie = 0;
  std::mutex mutex;
  TimerTrack tracks[kTimers];
  std::string created;
  page.Run([&] {
    RegistryStore store(testsupport::RegistryPath());
    ComPtr<IUnknown> unknown;
    if (Failed(CreateObject(store, "Sendaro.ThreadWorker.1", &unknown, &created))) {
      if (created.empty()) created = "it could not be created";
      return;
    }
    created.clear();
    worker = unknown.As<IDispatch>();
  });
  if (!worker) GTEST_SKIP() << "Sendaro.ThreadWorker.1 is not available: " << created;

  ComPtr<testsupport::RecordingSink> sink;
  page.Run([&] {
    const ClassInfo* info = QueryAs<IProvideClassInfo>(worker.Get())->GetClassInfo();
    ASSERT_TRUE(info && info->events);
    sink = MakeObject<testsupport::RecordingSink>(info->events);
    // The handler takes 0 to 25 ms (the page runs one at a time, so a timer may wait for the
    // others); its end is what the next event is timed from.
    sink->onEvent = [&](const testsupport::RecordedEvent& event) {
      if (event.args.empty() || !event.args[0]) return;
      int timer = std::atoi(event.args[0]->c_str() + 1);
      if (timer < 0 || timer >= kTimers) return;
      Clock::time_point now = Clock::now();
      {
        std::lock_guard lock(mutex);
        TimerTrack& track = tracks[timer];
        if (track.events > 0) {
          auto late = std::chrono::duration_cast<milliseconds>(now - track.lastReturn - kInterval);
          track.worstLateness = std::max(track.worstLateness, late);
        }
        track.events++;
      }
      std::this_thread::sleep_for(milliseconds((timer * 7 + tracks[timer].events * 3) % 26));
      std::lock_guard lock(mutex);
      tracks[timer].lastReturn = Clock::now();
    };
    ASSERT_EQ(QueryAs<IConnectionPointContainer>(worker.Get())
                  ->FindConnectionPoint(kThreadWorker.eventsIid, point.Put()),
              S_OK);
    ASSERT_EQ(point->Advise(sink.Get(), &cookie), S_OK);
  });
  // RecordingSink keeps every event; only the timing is needed here.
  auto start = [&](int timer) {
    testsupport::Outcome outcome;
    page.Run([&] {
      outcome = testsupport::Invoke(worker.Get(), "StartTimer", DISPATCH_METHOD,
                                    {Variant(FromUtf8("t" + std::to_string(timer)))});
    });
    return outcome;
  };
  for (int timer = 0; timer < kTimers; ++timer) ASSERT_EQ(start(timer).value.I4(), 0) << timer;

  // Memory is measured once the timers have settled in, then at the end.
  std::this_thread::sleep_for(std::chrono::seconds(30));
  long settled = ResidentKiB();
  auto end = Clock::now() + SoakLength() - std::chrono::seconds(30);
  while (Clock::now() < end) std::this_thread::sleep_for(milliseconds(200));
  long last = ResidentKiB();

  for (int timer = 0; timer < kTimers; ++timer) {
    testsupport::Outcome stopped;
    page.Run([&] {
      stopped = testsupport::Invoke(worker.Get(), "StopTimer", DISPATCH_METHOD,
                                    {Variant(FromUtf8("t" + std::to_string(timer)))});
    });
    EXPECT_EQ(stopped.value.I4(), 0) << timer;
  }
  page.Run([&] {
    point->Unadvise(cookie);
    point.Reset();
    worker.Reset();
  });

  std::lock_guard lock(mutex);
  int expected = static_cast<int>(SoakLength() / (kInterval + milliseconds(25))) * 9 / 10;
  for (int timer = 0; timer < kTimers; ++timer) {
    EXPECT_GE(tracks[timer].events, expected) << "timer " << timer;
    EXPECT_LE(tracks[timer].worstLateness, kLateBy) << "timer " << timer;
    std::cout << "timer " << timer << ": " << tracks[timer].events << " events, latest by "
              << tracks[timer].worstLateness.count() << " ms\n";
  }
  // The sink's records grow by a few bytes an event; anything beyond that is a leak.
  long allowed = 1024 + static_cast<long>(kTimers * expected) / 4;
  std::cout << "resident memory " << settled << " KiB settled, " << last << " KiB at the end\n";
  EXPECT_LE(last - settled, allowed) << "KiB grown";
}

}  // namespace
