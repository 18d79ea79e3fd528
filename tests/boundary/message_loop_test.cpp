/*
 * Exercises a page's message loop from other threads, checking which thread runs the work, in what
 * order, and what becomes of work whose window or loop is gone. The fixture starts a page thread
 * and gives it a window whose procedure logs handled and discarded messages under a lock. Work
 * goes in either as a call that waits for its result or as a posted task or message. Tests of
 * posted work usually call Drain before they look at the log, since its task runs only after what
 * was queued earlier. Waits are bounded, so a loop that hangs shows up as a failure.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "boundary/apartments/page_thread.h"
#include "support/test_dispatch.h"

namespace boundary {
namespace {

using namespace std::chrono_literals;
using testsupport::Async;
using testsupport::Await;
using testsupport::kDeadlockLimit;
using testsupport::WaitUntil;

// Lies above WM_USER, so a test's own messages can't be mistaken for the WM_TIMER messages the
// loop delivers to the same procedure.
constexpr UINT WM_TEST = WM_USER + 1;
// Below the deadlock limit, so that a modal wait that fails to serve ends the test by itself.
constexpr std::chrono::milliseconds kModalLimit = 5s;

// Logs what the loop hands to a window. The page writes the logs while the test thread reads them,
// hence the mutex. The onMessage hook is not covered by it, so set it before posting the messages
// it is meant to see.
class RecordingProc final : public IWindowProc {
 public:
  struct Entry {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    std::thread::id thread;
  };

  // Runs inside WindowProc, after the message is recorded.
  std::function<void(const Entry&)> onMessage;

  // The lock is released before the hook runs. A hook may destroy its own window, and if the
  // queued messages are discarded during that call, DiscardMessage takes the same mutex on the
  // same thread; it isn't recursive, so holding it here would deadlock.
  LRESULT WindowProc(HWND, UINT message, WPARAM wParam, LPARAM lParam) override {
    Entry entry{message, wParam, lParam, std::this_thread::get_id()};
    {
      std::lock_guard lock(mutex_);
      handled_.push_back(entry);
    }
    if (onMessage) onMessage(entry);
    return 0;
  }
  // Kept in a log of its own, so a test can tell a message that was handled from one that was
  // taken out of the queue unhandled.
  void DiscardMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
    std::lock_guard lock(mutex_);
    discarded_.push_back({message, wParam, lParam, std::this_thread::get_id()});
  }

  // Returns a copy, so the caller can walk through it while the page goes on appending.
  std::vector<Entry> Handled() const {
    std::lock_guard lock(mutex_);
    return handled_;
  }
  std::vector<Entry> Discarded() const {
    std::lock_guard lock(mutex_);
    return discarded_;
  }
  // The wParam of each handled `message`, in the order handled.
  std::vector<WPARAM> HandledParams(UINT message) const {
    std::vector<WPARAM> params;
    for (const Entry& entry : Handled())
      if (entry.message == message) params.push_back(entry.wParam);
    return params;
  }
  // Unlike HandledParams this doesn't filter by message, so an unexpected discard of another kind
  // would show up in the comparison too.
  std::vector<WPARAM> DiscardedParams() const {
    std::vector<WPARAM> params;
    for (const Entry& entry : Discarded()) params.push_back(entry.wParam);
    return params;
  }
  // A WM_TIMER message carries the timer's id in wParam, so counting equal values gives the number
  // of times that timer fired.
  size_t TimerCount(uintptr_t id) const {
    auto params = HandledParams(WM_TIMER);
    return std::count(params.begin(), params.end(), id);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Entry> handled_;
  std::vector<Entry> discarded_;
};

class MessageLoopTest : public testing::Test {
 protected:
  // OnPage returns after its task has run, so the thread id and the window are set before the test
  // body reads them.
  void SetUp() override {
    OnPage([&] { pageThread_ = std::this_thread::get_id(); });
    window_ = NewWindow(proc_);
    ASSERT_NE(window_, 0u);
  }

  // The pointer is used even after the page was stopped, to check that the apartment then refuses
  // work.
  IApartment* Loop() { return page_.Apartment(); }

  // Runs `task` on the page from a helper thread, so that a page that never serves fails the test.
  HRESULT OnPage(const std::function<void()>& task) {
    auto call = Async([&] { return page_.Run(task); });
    return Await(call, "a call into the page");
  }

  // The window is made on the page's own thread. If the task did not run, the result stays 0,
  // which callers compare against.
  HWND NewWindow(RecordingProc& proc) {
    HWND window = 0;
    OnPage([&] { window = Loop()->CreateWindow(&proc); });
    return window;
  }

  // Returns once everything posted so far has been handled.
  void Drain() {
    // Works because the queue is first in, first out: when this task runs, what was posted before
    // it is done. Call it from outside the page only, since on the page it would wait for a task
    // that can't start until the wait ends.
    std::promise<void> done;
    auto drained = done.get_future();
    ASSERT_EQ(Loop()->PostTask([&] { done.set_value(); }), S_OK);
    Await(drained, "draining the page's queue");
  }

  // Declared before the page: a stopping page discards what is still queued into them.
  RecordingProc proc_;
  RecordingProc other_;
  PageThread page_;
  std::thread::id pageThread_;
  HWND window_ = 0;
};

TEST_F(MessageLoopTest, MessagesAndTasksRunOnThePageInTheOrderPosted) {
  std::mutex mutex;
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  // Shared by tasks and messages, so both kinds land in one list and their relative order can be
  // checked.
  auto record = [&](int item) {
    std::lock_guard lock(mutex);
    order.push_back(item);
    threads.push_back(std::this_thread::get_id());
  };
  proc_.onMessage = [&](const RecordingProc::Entry& entry) {
    record(static_cast<int>(entry.wParam));
  };

  // Posted while the page is running, so that the loop takes items as they arrive.
  std::vector<int> expected;
  for (int item = 0; item < 300; ++item) {
    // Items 0, 3, 6 and so on are tasks and the rest are messages. The result can be 0 to 299 in
    // order only if both kinds keep a common order.
    if (item % 3 == 0)
      ASSERT_EQ(Loop()->PostTask([&record, item] { record(item); }), S_OK);
    else
      ASSERT_TRUE(Loop()->PostMessage(window_, WM_TEST, item, 0));
    expected.push_back(item);
  }
  Drain();

  std::lock_guard lock(mutex);
  EXPECT_EQ(order, expected);
  // Compares with a list of the same length holding only the page's id, so a single item run
  // elsewhere fails it. The comparison of order above already fixes the length.
  EXPECT_EQ(threads, std::vector<std::thread::id>(threads.size(), pageThread_));
}

TEST_F(MessageLoopTest, EachPosterThreadKeepsTheOrderOfItsMessages) {
  constexpr int kPosters = 4;
  constexpr int kPerPoster = 1000;
  // Holds the posters back until all four have started, so that their messages are likely to
  // interleave instead of coming in four separate blocks.
  std::latch start(kPosters);
  std::vector<std::future<bool>> posters;
  for (int poster = 0; poster < kPosters; ++poster) {
    posters.push_back(Async([&, poster] {
      start.arrive_and_wait();
      bool allPosted = true;
      for (int sequence = 0; sequence < kPerPoster; ++sequence)
        allPosted &= Loop()->PostMessage(window_, WM_TEST, poster, sequence);
      return allPosted;
    }));
  }
  for (auto& poster : posters) EXPECT_TRUE(Await(poster, "a poster thread"));
  Drain();

  // Sorted by poster, because no order is promised between different threads. wParam names the
  // poster and lParam the place in its sequence.
  std::vector<std::vector<LPARAM>> seen(kPosters);
  for (const RecordingProc::Entry& entry : proc_.Handled()) {
    // Must end the test on failure, since wParam is used as an index just below.
    ASSERT_LT(entry.wParam, static_cast<WPARAM>(kPosters));
    EXPECT_EQ(entry.thread, pageThread_);
    seen[entry.wParam].push_back(entry.lParam);
  }
  std::vector<LPARAM> inOrder(kPerPoster);
  for (int sequence = 0; sequence < kPerPoster; ++sequence) inOrder[sequence] = sequence;
  for (int poster = 0; poster < kPosters; ++poster) EXPECT_EQ(seen[poster], inOrder) << poster;
}

// A window that is not there refuses everything, and whatever a refused message carries stays
// with its poster: no window procedure ever sees it, not even to discard it.
struct MissingWindowCase {
  const char* name;
  bool createdThenDestroyed;
};
void PrintTo(const MissingWindowCase& test, std::ostream* out) {
  *out << test.name;
}

class MessageLoopMissingWindowTest : public MessageLoopTest,
                                     public testing::WithParamInterface<MissingWindowCase> {};

TEST_P(MessageLoopMissingWindowTest, RefusesMessagesAndTimers) {
  HWND missing = window_ + 1000;  // handles are never reused, so this one was never handed out
  if (GetParam().createdThenDestroyed) {
    // Using the second procedure means that anything still delivered to the destroyed window would
    // appear in a log that has to stay empty.
    missing = NewWindow(other_);
    bool destroyed = false;
    OnPage([&] { destroyed = Loop()->DestroyWindow(missing); });
    ASSERT_TRUE(destroyed);
  }

  // The poster keeps the payload: if the loop had taken it, a procedure would see it below.
  auto payload = std::make_unique<std::string>("call data");
  EXPECT_FALSE(Loop()->PostMessage(missing, WM_TEST, 1, reinterpret_cast<LPARAM>(payload.get())));

  // These start as the opposite of what is expected, so a page task that never ran can't pass for
  // a correct answer.
  bool timerSet = true, liveTimer = false;
  OnPage([&] {
    // The refused timer asks for 1 ms and the live one for 5 ms. By the third tick of the live
    // timer, a wrongly accepted one would have been due many times over.
    timerSet = Loop()->SetTimer(missing, 5, 1);
    liveTimer = Loop()->SetTimer(window_, 1, 5);
  });
  EXPECT_FALSE(timerSet);
  ASSERT_TRUE(liveTimer);
  // The live window's timer shows time passing on the page.
  ASSERT_TRUE(WaitUntil([&] { return proc_.TimerCount(1) >= 3; }));
  Drain();

  bool timerKilled = true, destroyedAgain = true;
  OnPage([&] {
    timerKilled = Loop()->KillTimer(missing, 5);
    destroyedAgain = Loop()->DestroyWindow(missing);
  });
  EXPECT_FALSE(timerKilled);
  EXPECT_FALSE(destroyedAgain);
  EXPECT_FALSE(Loop()->IsWindow(missing));
  EXPECT_TRUE(other_.Handled().empty());
  EXPECT_TRUE(other_.Discarded().empty());
  // Only WM_TEST is looked at, because this procedure has rightly received the ticks of its live
  // timer.
  EXPECT_TRUE(proc_.HandledParams(WM_TEST).empty());
  EXPECT_TRUE(proc_.Discarded().empty());
}

INSTANTIATE_TEST_SUITE_P(, MessageLoopMissingWindowTest,
                         testing::Values(MissingWindowCase{"NeverCreated", false},
                                         MissingWindowCase{"Destroyed", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// One way of destroying a window with messages waiting, and the wParams its procedure should then
// have handled and discarded.
struct DestroyCase {
  const char* name;
  bool fromItsOwnHandler;  // else from a task while the messages wait in the queue
  std::vector<WPARAM> handled;
  std::vector<WPARAM> discarded;
};
void PrintTo(const DestroyCase& test, std::ostream* out) {
  *out << test.name;
}

class MessageLoopDestroyTest : public MessageLoopTest,
                               public testing::WithParamInterface<DestroyCase> {};

TEST_P(MessageLoopDestroyTest, DiscardsOnlyTheQueuedMessagesOfThatWindow) {
  const DestroyCase& test = GetParam();
  HWND second = NewWindow(other_);
  ASSERT_NE(second, 0u);
  bool destroyed = false;
  if (test.fromItsOwnHandler) {
    // Destroys the window while its first message is being handled, so item 0 counts as handled
    // and items 1 to 3 are still in the queue to be discarded.
    proc_.onMessage = [&](const RecordingProc::Entry& entry) {
      if (entry.wParam == 0) destroyed = Loop()->DestroyWindow(window_);
    };
  }

  OnPage([&] {
    // The page is busy here, so a worker's messages stay queued until this task ends.
    auto poster = Async([&] {
      for (WPARAM item = 0; item < 4; ++item) {
        // The two windows' messages alternate in the queue as 0, 10, 1, 11 and so on, so the
        // discard has to select by window and can't just drop a run of neighbours.
        Loop()->PostMessage(window_, WM_TEST, item, 0);
        Loop()->PostMessage(second, WM_TEST, 10 + item, 0);
      }
    });
    // Blocking the page here can't deadlock, as the poster only posts and needs nothing back from
    // the page.
    Await(poster, "the poster thread");
    if (!test.fromItsOwnHandler) destroyed = Loop()->DestroyWindow(window_);
  });
  Drain();

  EXPECT_TRUE(destroyed);
  EXPECT_EQ(proc_.HandledParams(WM_TEST), test.handled);
  EXPECT_EQ(proc_.DiscardedParams(), test.discarded);
  EXPECT_EQ(other_.HandledParams(WM_TEST), (std::vector<WPARAM>{10, 11, 12, 13}));
  EXPECT_TRUE(other_.Discarded().empty());
  EXPECT_FALSE(Loop()->IsWindow(window_));
  EXPECT_TRUE(Loop()->IsWindow(second));
  EXPECT_FALSE(Loop()->PostMessage(window_, WM_TEST, 99, 0));
}

INSTANTIATE_TEST_SUITE_P(, MessageLoopDestroyTest,
                         testing::Values(DestroyCase{"WhileQueued", false, {}, {0, 1, 2, 3}},
                                         DestroyCase{"FromItsOwnHandler", true, {0}, {1, 2, 3}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MessageLoopTest, TimersRepeatUntilKilledOrTheirWindowIsDestroyed) {
  constexpr uintptr_t kFast = 7, kSlow = 9, kOther = 11;
  constexpr auto kFastInterval = 10ms;
  HWND second = NewWindow(other_);
  // Taken before the timers are set, so the elapsed time covers the fast timer's whole life and
  // the upper bound below holds.
  auto start = std::chrono::steady_clock::now();
  bool set = false;
  OnPage([&] {
    set = Loop()->SetTimer(window_, kFast, kFastInterval.count()) &&
          Loop()->SetTimer(window_, kSlow, 20) && Loop()->SetTimer(second, kOther, 5);
  });
  ASSERT_TRUE(set);

  ASSERT_TRUE(
      WaitUntil([&] { return proc_.TimerCount(kFast) >= 5 && proc_.TimerCount(kSlow) >= 2; }));
  // Counted before the clock is read, so later ticks can't break the bound. After 57 ms, for
  // example, 57 / 10 gives 5, and the slack of 2 allows up to 7 ticks.
  size_t fastCount = proc_.TimerCount(kFast);
  auto elapsed = std::chrono::steady_clock::now() - start;
  // Loose: a timer never fires more often than its interval allows.
  EXPECT_LE(fastCount, static_cast<size_t>(elapsed / kFastInterval) + 2);
  for (const RecordingProc::Entry& entry : proc_.Handled()) {
    EXPECT_EQ(entry.message, WM_TIMER);
    EXPECT_TRUE(entry.wParam == kFast || entry.wParam == kSlow) << entry.wParam;
    EXPECT_EQ(entry.lParam, 0);
    EXPECT_EQ(entry.thread, pageThread_);
  }

  bool killed = false, killedAgain = true;
  size_t fastAtKill = 0, slowAtKill = 0;
  // Killing and counting happen in one task on the page. No tick can be handled in between, so the
  // counts are exact and the checks below can ask for equality.
  OnPage([&] {
    killed = Loop()->KillTimer(window_, kFast);
    killedAgain = Loop()->KillTimer(window_, kFast);
    fastAtKill = proc_.TimerCount(kFast);
    slowAtKill = proc_.TimerCount(kSlow);
  });
  EXPECT_TRUE(killed);
  EXPECT_FALSE(killedAgain);
  // The other timer of the same window keeps going.
  ASSERT_TRUE(WaitUntil([&] { return proc_.TimerCount(kSlow) >= slowAtKill + 3; }));
  // Three more ticks of the 20 ms timer leave time for about six of the 10 ms one, so a timer that
  // survived its kill would show.
  EXPECT_EQ(proc_.TimerCount(kFast), fastAtKill);

  bool destroyed = false;
  size_t slowAtDestroy = 0, otherAtDestroy = 0;
  // Again one task, so the counts are those at the moment of destruction.
  OnPage([&] {
    destroyed = Loop()->DestroyWindow(window_);
    slowAtDestroy = proc_.TimerCount(kSlow);
    otherAtDestroy = other_.TimerCount(kOther);
  });
  EXPECT_TRUE(destroyed);
  // The second window's timer shows the loop still serving timers meanwhile.
  ASSERT_TRUE(WaitUntil([&] { return other_.TimerCount(kOther) >= otherAtDestroy + 10; }));
  // Ten ticks at 5 ms take about 50 ms, over twice the slow timer's interval, which is long enough
  // for a leftover timer to fire.
  EXPECT_EQ(proc_.TimerCount(kSlow), slowAtDestroy);
  EXPECT_EQ(proc_.TimerCount(kFast), fastAtKill);
}

// Another thread sets the timer while the page sleeps: with nothing to do, or until a far timer.
struct TimerFromAnotherThreadCase {
  const char* name;
  uint32_t firstIntervalMs;  // set on the page beforehand; 0 for none
};
void PrintTo(const TimerFromAnotherThreadCase& test, std::ostream* out) {
  *out << test.name;
}

class MessageLoopTimerTest : public MessageLoopTest,
                             public testing::WithParamInterface<TimerFromAnotherThreadCase> {};

TEST_P(MessageLoopTimerTest, TimerSetFromAnotherThreadFiresOnThePage) {
  constexpr uintptr_t kId = 3;
  // With 0 no timer is set, and the loop sleeps without a deadline.
  if (uint32_t first = GetParam().firstIntervalMs) {
    bool set = false;
    OnPage([&] { set = Loop()->SetTimer(window_, kId, first); });
    ASSERT_TRUE(set);
  }
  Drain();
  // Set from the test's thread with the same id, so in the second case it replaces the one-hour
  // interval. A loop that keeps sleeping to its old deadline would miss it, and the 2 s limit is
  // far too short for the first timer to fire instead.
  ASSERT_TRUE(Loop()->SetTimer(window_, kId, 10));
  EXPECT_TRUE(WaitUntil([&] { return proc_.TimerCount(kId) >= 2; }, 2s))
      << "the sleeping loop did not notice the timer";
}

INSTANTIATE_TEST_SUITE_P(, MessageLoopTimerTest,
                         testing::Values(TimerFromAnotherThreadCase{"NewOnAnIdleLoop", 0},
                                         TimerFromAnotherThreadCase{"ShortenedFromAnHour",
                                                                    3600000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MessageLoopTest, CallFromAWorkerRunsOnThePageAndReturnsWhenTheTaskIsDone) {
  int result = 0;  // plain: ThreadSanitizer reports it if Call returns before the task ends
  std::thread::id ranOn;
  auto worker = Async([&] {
    // The sleep gives a Call that returns too early time to be caught: result would still be 0
    // when the worker reads it.
    HRESULT hr = Loop()->Call([&] {
      std::this_thread::sleep_for(20ms);
      ranOn = std::this_thread::get_id();
      result = 42;
    });
    return std::make_pair(hr, result);
  });
  auto [hr, seen] = Await(worker, "a worker's call");
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(seen, 42);
  EXPECT_EQ(ranOn, pageThread_);
}

TEST_F(MessageLoopTest, CallOnThePageRunsAtOnce) {
  std::vector<std::string> order;  // touched on the page only
  HRESULT hr = E_FAIL;
  HRESULT posted = Loop()->PostTask([&] {
    order.push_back("outer");
    // The page is already busy with the outer task, so a call that queued itself and waited would
    // never be served. Running it in place puts "inner" between the two outer entries and ahead of
    // the next task.
    hr = Loop()->Call([&] { order.push_back("inner"); });
    order.push_back("outer done");
  });
  ASSERT_EQ(posted, S_OK);
  ASSERT_EQ(Loop()->PostTask([&] { order.push_back("next task"); }), S_OK);
  Drain();
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(order, (std::vector<std::string>{"outer", "inner", "outer done", "next task"}));
}

TEST_F(MessageLoopTest, AStoppedPageRefusesWorkInsteadOfHanging) {
  // Stopped from a helper thread, so that a stop that hangs fails the test at the wait below.
  auto stop = Async([&] { page_.Stop(); });
  Await(stop, "stopping the page");

  bool ran = false;
  // Also made from a helper, since a call that waited for a page no longer running would otherwise
  // block the test itself.
  auto call = Async([&] { return Loop()->Call([&] { ran = true; }); });
  EXPECT_EQ(Await(call, "a call into a stopped page"), RPC_E_DISCONNECTED);
  EXPECT_EQ(Loop()->PostTask([&] { ran = true; }), RPC_E_DISCONNECTED);
  EXPECT_FALSE(Loop()->PostMessage(window_, WM_TEST, 0, 0));
  EXPECT_FALSE(Loop()->IsApartmentThread());
  EXPECT_FALSE(ran);
}

// Drives a bare loop, so that the test decides when Quit lands relative to the busy task.
TEST(MessageLoopStopTest, ReleasesABlockedCallerAndDiscardsQueuedMessages) {
  RecordingProc proc;
  ComPtr<MessageLoop> loop = MessageLoop::Create();
  auto runner = Async([&] { loop->Run(); });
  // However the test ends, the loop is told to quit before `runner` waits for it.
  struct QuitOnExit {
    MessageLoop* loop;
    ~QuitOnExit() { loop->Quit(); }
  } quitOnExit{loop.Get()};
  HWND window = 0;
  auto create = Async([&] { return loop->Call([&] { window = loop->CreateWindow(&proc); }); });
  ASSERT_EQ(Await(create, "creating a window"), S_OK);
  ASSERT_NE(window, 0u);

  std::promise<void> busy, release;
  auto isBusy = busy.get_future();
  auto released = release.get_future();
  // Keeps the loop occupied until the test releases it, so the message and the call below stay
  // queued behind it. Its own wait is bounded too, so the loop isn't held forever if the test ends
  // early.
  HRESULT posted = loop->PostTask([&] {
    busy.set_value();
    released.wait_for(kDeadlockLimit);
  });
  ASSERT_EQ(posted, S_OK);
  Await(isBusy, "the page taking its task");
  ASSERT_TRUE(loop->PostMessage(window, WM_TEST, 1, 0));
  bool ran = false;
  auto caller = Async([&] { return loop->Call([&] { ran = true; }); });
  // Lets the caller block in Call; the expected outcome is the same if it has not got there yet.
  std::this_thread::sleep_for(20ms);
  // Quit has to come before the release. The loop then finds itself told to stop as soon as the
  // busy task ends; the other way round it could still handle the message and run the call.
  loop->Quit();
  release.set_value();

  EXPECT_EQ(Await(caller, "the blocked caller"), RPC_E_DISCONNECTED);
  Await(runner, "the loop's Run");
  EXPECT_FALSE(ran);
  EXPECT_TRUE(proc.Handled().empty());
  // The message is handed back through DiscardMessage and not just dropped, which lets a procedure
  // deal with whatever it carries.
  EXPECT_EQ(proc.DiscardedParams(), (std::vector<WPARAM>{1}));
}

TEST_F(MessageLoopTest, ModalWaitServesCallsOfTheWorkerItWaitsFor) {
  std::atomic<bool> workerDone{false};
  // Declared outside the page task because its result is awaited only after that task has ended.
  std::future<HRESULT> worker;
  std::vector<std::thread::id> servedOn;  // touched on the page only
  bool waited = false;
  OnPage([&] {
    worker = Async([&] {
      HRESULT hr = S_OK;
      // These calls need the page, which is itself inside the task that waits for this worker.
      // They can finish only if the modal wait serves them; otherwise both sides wait until the
      // limit.
      for (int i = 0; i < 3 && Succeeded(hr); ++i)
        hr = Loop()->Call([&] { servedOn.push_back(std::this_thread::get_id()); });
      // The flag must be set before the wake. A page woken first could check the condition, find
      // it still false and go back to sleep.
      workerDone = true;
      Loop()->Wake();
      return hr;
    });
    waited = Loop()->ModalWait([&] { return workerDone.load(); }, kModalLimit);
  });
  EXPECT_TRUE(waited) << "the wait ran out: the worker's calls were not served during it";
  EXPECT_EQ(Await(worker, "the worker"), S_OK);
  EXPECT_EQ(servedOn, std::vector<std::thread::id>(3, pageThread_));
}

TEST_F(MessageLoopTest, ModalWaitLeavesPostedMessagesForAfterIt) {
  std::vector<std::string> order;  // touched on the page only
  proc_.onMessage = [&](const RecordingProc::Entry& entry) {
    order.push_back("message " + std::to_string(entry.wParam));
  };
  std::atomic<bool> workerDone{false};
  std::future<HRESULT> worker;
  bool waited = false;
  OnPage([&] {
    // Both are queued before the wait begins, so they are ready to run throughout it and would
    // show up ahead of "wait over" if the wait took posted work.
    Loop()->PostMessage(window_, WM_TEST, 1, 0);
    Loop()->PostTask([&] { order.push_back("task"); });
    worker = Async([&] {
      Loop()->PostMessage(window_, WM_TEST, 2, 0);
      // Posted after message 2 by the same thread, yet it must overtake it: the call is served
      // during the wait, while the message stays queued with the earlier items.
      HRESULT hr = Loop()->Call([&] { order.push_back("call"); });
      workerDone = true;
      Loop()->Wake();
      return hr;
    });
    waited = Loop()->ModalWait([&] { return workerDone.load(); }, kModalLimit);
    order.push_back("wait over");
  });
  EXPECT_EQ(Await(worker, "the worker"), S_OK);
  Drain();
  EXPECT_TRUE(waited);
  EXPECT_EQ(order,
            (std::vector<std::string>{"call", "wait over", "message 1", "task", "message 2"}));
}

// Covers waits on the page and on another thread, since ModalWait may be called from either.
struct ModalWaitCase {
  const char* name;
  bool onPage;
  bool becomesTrue;  // another thread makes the condition true after a while, then wakes
};
void PrintTo(const ModalWaitCase& test, std::ostream* out) {
  *out << test.name;
}

class MessageLoopModalWaitTest : public MessageLoopTest,
                                 public testing::WithParamInterface<ModalWaitCase> {};

TEST_P(MessageLoopModalWaitTest, EndsWhenDoneOrAfterItsTimeout) {
  const ModalWaitCase& test = GetParam();
  constexpr auto kTimeout = 50ms;
  std::atomic<bool> done{false};
  auto wait = [&] {
    auto start = std::chrono::steady_clock::now();
    // A wait that should be ended by its condition gets the long limit, so finishing below that
    // limit proves that the condition ended it. The other cases use the short one to keep the test
    // quick.
    bool result =
        Loop()->ModalWait([&] { return done.load(); }, test.becomesTrue ? kModalLimit : kTimeout);
    return std::make_pair(result, std::chrono::steady_clock::now() - start);
  };
  std::future<void> setter;
  if (test.becomesTrue) {
    setter = Async([&] {
      std::this_thread::sleep_for(20ms);
      done = true;
      Loop()->Wake();
    });
  }

  std::pair<bool, std::chrono::steady_clock::duration> outcome;
  if (test.onPage) {
    OnPage([&] { outcome = wait(); });
  } else {
    // Runs on a helper thread, which is not the page's, and the bounded wait catches a modal wait
    // that never returns.
    auto waiter = Async(wait);
    outcome = Await(waiter, "a modal wait");
  }
  if (setter.valid()) Await(setter, "the thread ending the wait");

  EXPECT_EQ(outcome.first, test.becomesTrue);
  if (!test.becomesTrue) {
    // A wait whose condition stays false must last its full time; returning earlier would mean it
    // gave up on a wake or a spurious return.
    EXPECT_GE(outcome.second, kTimeout);
  }
  EXPECT_LT(outcome.second, kModalLimit);
}

INSTANTIATE_TEST_SUITE_P(, MessageLoopModalWaitTest,
                         testing::Values(ModalWaitCase{"TimesOutOnPage", true, false},
                                         ModalWaitCase{"TimesOutElsewhere", false, false},
                                         ModalWaitCase{"EndsWhenDoneOnPage", true, true},
                                         ModalWaitCase{"EndsWhenDoneElsewhere", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MessageLoopTest, CurrentApartmentIsThePageOnItsOwnThreadOnly) {
  // A second page is needed to show that the current apartment depends on the thread, and isn't
  // one value shared by all pages.
  PageThread secondPage;
  IApartment* seenOnPage = nullptr;
  IApartment* seenOnSecond = nullptr;
  bool pageIsApartment = false;
  OnPage([&] {
    seenOnPage = CurrentApartment().Get();
    pageIsApartment = Loop()->IsApartmentThread();
  });
  // OnPage reaches only the fixture's page, so the same helper thread and bounded wait are spelled
  // out for the second one.
  auto second =
      Async([&] { return secondPage.Run([&] { seenOnSecond = CurrentApartment().Get(); }); });
  ASSERT_EQ(Await(second, "a call into the second page"), S_OK);

  EXPECT_EQ(seenOnPage, Loop());
  EXPECT_EQ(seenOnSecond, secondPage.Apartment());
  EXPECT_TRUE(pageIsApartment);
  // The test's own thread runs no page, so it has no current apartment. The worker below repeats
  // the check on a thread made by the helper.
  EXPECT_FALSE(CurrentApartment());
  EXPECT_FALSE(Loop()->IsApartmentThread());
  auto worker = Async([&] {
    return std::make_pair(static_cast<bool>(CurrentApartment()), Loop()->IsApartmentThread());
  });
  EXPECT_EQ(Await(worker, "a worker"), std::make_pair(false, false));
}

}  // namespace
}  // namespace boundary
