// A page's worker thread: its events run on the page while the page waits for it, what it leaves
// to the page is let go there, and the handle and the thread may each go first.
#include "boundary/apartments/page_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "boundary/apartments/page_thread.h"
#include "support/test_dispatch.h"

namespace boundary {
namespace {

using namespace std::chrono_literals;
using testsupport::Await;
using testsupport::kDeadlockLimit;

// Below the deadlock limit, so that a wait that fails to serve ends the test by itself.
constexpr std::chrono::milliseconds kModalLimit = 5s;

// Records the thread it is let go on.
struct Marker {
  explicit Marker(std::promise<std::thread::id>& goneOn) : goneOn(goneOn) {}
  // A promise can be set once, and a throw out of a destructor ends the process, so each promise
  // may serve a single Marker.
  ~Marker() { goneOn.set_value(std::this_thread::get_id()); }
  // Held by reference, so the promise must outlive the marker.
  std::promise<std::thread::id>& goneOn;
};

TEST(PageWorker, RaisesOnThePageWhileThePageWaitsForItServingItsCalls) {
  PageThread page;
  std::thread::id pageThread;
  std::vector<std::thread::id> raisedOn;  // touched on the page only
  std::vector<bool> inEvent;
  std::vector<bool> raised;  // touched on the worker only
  bool finished = false;
  page.Run([&] {
    pageThread = std::this_thread::get_id();
    // Declared apart from its assignment because the events reach the handle through this
    // variable.
    PageWorker worker;
    worker = PageWorker::Start([&](WorkerLink& link) {
      for (int i = 0; i < 3; ++i)
        raised.push_back(link.Raise([&] {
          raisedOn.push_back(std::this_thread::get_id());
          inEvent.push_back(worker.Link()->InEvent());
        }));
    });
    ASSERT_TRUE(worker);
    // The page thread is busy inside this lambda, so the three events can run on it only if the
    // wait itself serves them. If it did not, the wait would run out after kModalLimit and return
    // false.
    finished = worker.Link()->WaitFinished(kModalLimit);
    EXPECT_FALSE(worker.Link()->InEvent());
  });
  EXPECT_TRUE(finished) << "the wait did not serve the worker's events";
  EXPECT_EQ(raised, std::vector<bool>(3, true));
  EXPECT_EQ(raisedOn, std::vector<std::thread::id>(3, pageThread));
  EXPECT_EQ(inEvent, std::vector<bool>(3, true));
}

TEST(PageWorker, WithoutAPageItRaisesOnItselfAndOnceThePageHasStoppedNotAtAll) {
  std::promise<std::thread::id> ranOn;
  std::promise<bool> raisedWithoutPage;
  std::thread::id workerThread;
  {
    // Started from the test's thread, which has no page, so the raise runs its event on the worker
    // and still reports true.
    PageWorker worker = PageWorker::Start([&](WorkerLink& link) {
      workerThread = std::this_thread::get_id();
      raisedWithoutPage.set_value(link.Raise([&] { ranOn.set_value(std::this_thread::get_id()); }));
    });
    auto raised = raisedWithoutPage.get_future();
    EXPECT_TRUE(Await(raised, "a raise without a page"));
  }  // joined here
  // The worker wrote workerThread without a lock. Reading it is in order here because the scope
  // above has joined the worker.
  EXPECT_EQ(ranOn.get_future().get(), workerThread);

  auto page = std::make_unique<PageThread>();
  std::promise<void> pageStopped;
  std::promise<bool> raisedAfterStop;
  bool ran = false;
  PageWorker worker;
  page->Run([&] {
    // The future is moved into the worker's function, which waits on it so that its raise comes
    // after the page has stopped.
    worker = PageWorker::Start([&, stopped = pageStopped.get_future()](WorkerLink& link) {
      stopped.wait();
      raisedAfterStop.set_value(link.Raise([&] { ran = true; }));
    });
  });
  // The page must be gone before the promise is set. In the other order the raise could reach a
  // running page and set ran.
  page.reset();
  pageStopped.set_value();
  auto raised = raisedAfterStop.get_future();
  EXPECT_FALSE(Await(raised, "a raise into a stopped page"));
  EXPECT_FALSE(ran);
}

TEST(PageWorker, WhatItLeavesToThePageIsLetGoThereOrOnTheWorkerWhenThePageHasStopped) {
  for (bool pageStops : {false, true}) {
    SCOPED_TRACE(pageStops ? "the page stopped first" : "the page runs");
    auto page = std::make_unique<PageThread>();
    std::thread::id pageThread, workerThread;
    std::promise<std::thread::id> goneOn;
    std::promise<void> go;
    std::shared_future<void> going = go.get_future().share();
    PageWorker worker;
    page->Run([&] {
      pageThread = std::this_thread::get_id();
      worker = PageWorker::Start(
          [&, going](WorkerLink&) {
            // Written before the marker can be let go, and read by the test after goneOn is set,
            // so the promise puts the write before the read.
            workerThread = std::this_thread::get_id();
            going.wait();
          },
          {.after = [marker = std::make_unique<Marker>(goneOn)] {}, .endAtExit = {}});
    });
    // In the second round the page goes while the worker still waits for go, so the worker ends
    // with no page to hand the marker to.
    if (pageStops) page.reset();
    go.set_value();
    auto gone = goneOn.get_future();
    std::thread::id expected = Await(gone, "letting go of what the worker left");
    EXPECT_EQ(expected, pageStops ? workerThread : pageThread);
    // Polled, because the marker may be let go slightly before the worker counts as finished.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return worker.Finished(); }));
    // A page that still runs lets go of the handle on the thread that made it, by assigning an
    // empty one.
    if (page) page->Run([&] { worker = PageWorker(); });
  }
}

TEST(PageWorker, AHandleLetGoWhileItsWorkerRunsLeavesItToEndByItself) {
  PageThread page;
  auto release = std::make_shared<std::promise<void>>();
  // Shared with the worker, which may outlive the lambda that starts it.
  auto ended = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<WorkerLink> link;
  page.Run([&] {
    PageWorker worker =
        PageWorker::Start([released = release->get_future().share(), ended](WorkerLink& self) {
          released.wait();
          self.Raise([] {});
          *ended = true;
        });
    // The link is kept so that the test can still ask about the worker once the handle is gone.
    link = worker.Link();
  });  // the handle goes first, its worker still waiting
  // The worker is still blocked on the promise, so false here shows that letting the handle go did
  // not wait for it.
  EXPECT_FALSE(link->Finished());
  release->set_value();
  EXPECT_TRUE(testsupport::WaitUntil([&] { return link->Finished(); }, kDeadlockLimit));
  EXPECT_TRUE(ended->load());
}

}  // namespace
}  // namespace boundary
