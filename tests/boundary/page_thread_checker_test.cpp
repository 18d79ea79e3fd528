// Objects keep to their page thread: a member called from any other thread fails with
// RPC_E_WRONG_THREAD without running, and checked builds stop at page-only code found elsewhere.
#include "boundary/apartments/page_thread_checker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>

#include "boundary/apartments/page_thread.h"
#include "boundary/objects/automation_object.h"
#include "boundary/objects/binding.h"
#include "support/test_dispatch.h"

namespace boundary {
namespace {

class Counter {
 public:
  int32_t Count() { return ++calls; }
  // Atomic because the member may run on a page thread or a plain thread, while the test reads the
  // total from its own.
  std::atomic<int> calls{0};
};

const InterfaceInfo& CounterTable() {
  static const InterfaceInfo table{"ICounter",
                                   MakeGuid("{3C5D7E9F-1A2B-4C6D-8E0F-A1B2C3D4E5F6}"),
                                   {Method<&Counter::Count>("Count", 1)}};
  return table;
}

const ClassInfo kCounterClass{"Counter", MakeGuid("{3C5D7E9F-1A2B-4C6D-8E0F-A1B2C3D4E5F7}"),
                              &CounterTable(), nullptr};

class CounterObject final : public AutomationObject<> {
 public:
  // logic is constructed after the base, so what the base receives here is the address of a member
  // not yet built. It may keep that address but must not call through it during construction.
  CounterObject() : AutomationObject(kCounterClass, &logic) {}
  Counter logic;
};

HRESULT CallCount(IDispatch* object) {
  Variant result;
  return CallByName(object, u"Count", DISPATCH_METHOD, {}, &result);
}

TEST(PageThreadCheck, AMemberRunsOnlyOnThePageThreadThatMadeItsObject) {
  PageThread page, otherPage;
  struct Case {
    const char* what;
    bool madeOnPage;
    enum { kPage, kOtherPage, kPlainThread } calledFrom;
    HRESULT code;
  } cases[] = {
      {"on its page", true, Case::kPage, S_OK},
      {"from another page", true, Case::kOtherPage, RPC_E_WRONG_THREAD},
      {"from a thread without a page", true, Case::kPlainThread, RPC_E_WRONG_THREAD},
      {"made without a page, from a page", false, Case::kOtherPage, S_OK},
      {"made without a page, from any thread", false, Case::kPlainThread, S_OK},
  };
  for (const Case& c : cases) {
    ComPtr<CounterObject> object;
    if (c.madeOnPage)
      page.Run([&] { object = MakeObject<CounterObject>(); });
    else
      object = MakeObject<CounterObject>();
    // No row expects E_FAIL, so a call that did not get as far as storing its result fails the
    // check below.
    HRESULT code = E_FAIL;
    auto call = [&] { code = CallCount(object.Get()); };
    if (c.calledFrom == Case::kPage) {
      page.Run(call);
    } else if (c.calledFrom == Case::kOtherPage) {
      otherPage.Run(call);
    } else {
      auto elsewhere = testsupport::Async(call);
      testsupport::Await(elsewhere, "a call from a plain thread");
    }
    EXPECT_EQ(code, c.code) << c.what;
    // The code alone would not show that the member was held back. A refused call must also leave
    // the count at 0, and a successful one must leave it at 1.
    EXPECT_EQ(object->logic.calls.load(), c.code == S_OK ? 1 : 0) << c.what << ": the member ran";
    // The last reference is dropped on the page, which is the thread that made the object in the
    // madeOnPage rows.
    page.Run([&] { object.Reset(); });
  }
}

class PageOnlyProc final : public IWindowProc {
 public:
  LRESULT WindowProc(HWND, UINT, WPARAM, LPARAM) override { return 0; }
};

TEST(PageThreadCheckDeathTest, PageOnlyCodeOffItsPageThreadStopsACheckedBuild) {
  if (!kPageThreadChecks) GTEST_SKIP() << "a release build checks nothing here";
  // The threadsafe style runs the test program anew for each death statement instead of only
  // forking, which matters because these statements start threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        PageThread page;
        PageOnlyProc proc;
        page.Apartment()->CreateWindow(&proc);
      },
      "CreateWindow ran on thread .*, which is not its page thread");
  // The checker is built on the page thread and asked on the statement's own thread. The optional
  // lets it be built inside Run and still exist after Run returns.
  EXPECT_DEATH(
      {
        PageThread page;
        std::optional<PageThreadChecker> checker;
        page.Run([&] { checker.emplace(); });
        checker->CheckOnPageThread("Send");
      },
      "Send ran on thread .*, which is not its page thread");

  // On its page, and where no page runs, the checks pass.
  PageThread page;
  PageOnlyProc proc;
  page.Run([&] {
    PageThreadChecker().CheckOnPageThread("on the page");
    EXPECT_NE(page.Apartment()->CreateWindow(&proc), 0u);
  });
  // Here the checker is both made and asked on the test's own thread, which has no page.
  PageThreadChecker().CheckOnPageThread("without a page");
}

}  // namespace
}  // namespace boundary
