// The bridge's text blocks: each is freed exactly once (the sanitizer build reports a leak or a
// double free) and leaves the count of queued blocks, whether the page handles its message, the
// window is gone before the post, or the window goes while the message is queued.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>

#include "boundary/apartments/page_thread.h"
#include "corvane_ctrl.h"
#include "quiet_events.h"

namespace {

class CountingEvents final : public corvanetest::QuietEvents {
 public:
  void Deliver(boundary::DISPID, std::span<const boundary::Variant>) override { ++raised; }
  size_t raised = 0;  // on the page thread only
};

// Waits until what is queued on the page thread now has been handled.
void Drain(boundary::PageThread& page) {
  std::promise<void> drained;
  ASSERT_EQ(page.Apartment()->PostTask([&] { drained.set_value(); }), boundary::S_OK);
  ASSERT_EQ(drained.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(BridgeTest, EveryTextBlockIsFreedOnceAndUncountedOnEveryPath) {
  struct Case {
    const char* what;
    bool window;
    bool closedWhileQueued;
    size_t raised;
  };
  for (const Case& c :
       {Case{"handled by the page", true, false, 3}, Case{"no window to post to", false, false, 0},
        Case{"window closed while queued", true, true, 0}}) {
    boundary::PageThread page;
    CountingEvents events;
    std::optional<corvane::CCorvaneCtrl> control;
    page.Run([&] {
      control.emplace(events);
      if (c.window) {
        EXPECT_TRUE(control->CreateControlWindow(boundary::CurrentApartment().Get()));
      }
    });
    auto push = [&] {
      control->HandlePushedText("STS:Idle");
      control->HandlePushedText("MSG:Logon");
    };
    if (c.closedWhileQueued) {
      // The page thread is busy while the texts arrive: their messages wait behind this task.
      page.Run([&] {
        push();
        EXPECT_EQ(control->QueuedTextBlocks(), 2u) << c.what;
        control->DestroyControlWindow();
      });
    } else {
      push();  // from this thread, as the listener's does
    }
    Drain(page);
    EXPECT_EQ(control->QueuedTextBlocks(), 0u) << c.what;
    page.Run([&] {
      EXPECT_EQ(events.raised, c.raised) << c.what;
      control.reset();
    });
  }
}

}  // namespace
