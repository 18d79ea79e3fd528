// WindowHelper as a page uses it: created through the registry on a page thread, embedded and
// activated with a site of the hosting browser, whose frame window it restores, shows, resizes
// and raises.
#include <gtest/gtest.h>

#include <string>

#include "boundary/controls/control.h"
#include "fake_host_page.h"
#include "support/registry_objects.h"

namespace {

using namespace boundary;
using testsupport::FakeFrame;
using testsupport::FakeHostSite;
using Calls = std::vector<std::string>;

// Drives one helper object as a page would and checks it against a fake frame that records each
// call made to it. The fixture creates the object, Embed gives it a site and by default activates
// it, and the tests then call SetWindowState and ResizeWindow. Both report through their integer
// result: 0 when a frame was reached, -1 when none was. The last test needs no site and follows
// the helper's own window from activation to Close.
const char* Name(FrameState state) {
  switch (state) {
    case FrameState::Normal: return "normal";
    case FrameState::Maximized: return "maximized";
    case FrameState::Minimized: return "minimized";
    case FrameState::FullScreen: return "full screen";
  }
  // Reached only by a value that is none of the four enumerators.
  return "?";
}

class WindowHelperTest : public testsupport::PageFixture {
 protected:
  void SetUp() override {
    helper_ = Create("Sendaro.WindowHelper.1");
    ASSERT_TRUE(helper_);
  }
  // Close comes first, while the site is still set; then the site is taken away, and only then is
  // the reference dropped, as both calls need the object.
  void ReleaseObjects() override {
    if (ComPtr<IOleObject> ole = QueryAs<IOleObject>(helper_.Get())) {
      ole->Close();
      ole->SetClientSite(nullptr);
    }
    helper_.Reset();
    held_.clear();
  }

  // Sites the helper and, when `activate`, gives it its window as a page's object element does.
  void Embed(ComPtr<ISite> site, bool activate = true) {
    // The site is set on the page thread. A failed ASSERT returns from this lambda only, so the
    // calling test still goes on.
    page_.Run([&] {
      ComPtr<IOleObject> ole = QueryAs<IOleObject>(helper_.Get());
      ASSERT_TRUE(ole);
      ASSERT_EQ(ole->SetClientSite(site.Get()), S_OK);
      if (activate) {
        ASSERT_EQ(ole->DoVerb(OLEIVERB_INPLACEACTIVATE), S_OK);
      }
    });
  }
  // The state is written straight into the fake, so it leaves no entry in `calls`. The tests
  // compare whole call lists, which also requires that embedding itself asks nothing of the frame.
  ComPtr<FakeFrame> EmbedWithFrame(FrameState state) {
    ComPtr<FakeFrame> frame = MakeObject<FakeFrame>();
    frame->state = state;
    Embed(ComPtr<ISite>(MakeObject<FakeHostSite>(nullptr, frame)));
    return frame;
  }

  // Takes a Variant so that numbers and null strings can be passed as well as text. The call must
  // succeed even without a frame; that case shows only in the returned value.
  int32_t SetWindowState(Variant state) {
    testsupport::Outcome outcome = Call(helper_.Get(), "SetWindowState", {std::move(state)});
    EXPECT_EQ(outcome.code, S_OK);
    return outcome.value.I4();
  }
  int32_t ResizeWindow(int32_t width, int32_t height) {
    testsupport::Outcome outcome =
        Call(helper_.Get(), "ResizeWindow", {Variant(width), Variant(height)});
    EXPECT_EQ(outcome.code, S_OK);
    return outcome.value.I4();
  }

  // The same object serves every row of a table, so each Embed replaces the site of the row
  // before.
  ComPtr<IDispatch> helper_;
};

TEST_F(WindowHelperTest, RestoreInAnyCaseGivesTheNormalStateAndOtherTextShowsAsItIs) {
  struct Case {
    FrameState from;
    Variant text;
    FrameState after;
    Calls calls;
  };
  // Expected even for a frame that is already normal. Neither list holds GetState: the text alone
  // decides between the two.
  const Calls restored{"Restore", "Raise"};
  const Calls shown{"Show", "Raise"};
  // The text must match as a whole: "restored" and " restore" with its leading space only show the
  // window, as do an empty or null string and the number 9.
  const Case cases[] = {
      {FrameState::Minimized, Variant(u"RESTORE"), FrameState::Normal, restored},
      {FrameState::Maximized, Variant(u"restore"), FrameState::Normal, restored},
      {FrameState::FullScreen, Variant(u"Restore"), FrameState::Normal, restored},
      {FrameState::Normal, Variant(u"rEsToRe"), FrameState::Normal, restored},
      {FrameState::Maximized, Variant(u"max"), FrameState::Maximized, shown},
      {FrameState::Minimized, Variant(u"max"), FrameState::Minimized, shown},
      {FrameState::FullScreen, Variant(u"restored"), FrameState::FullScreen, shown},
      {FrameState::Minimized, Variant(u" restore"), FrameState::Minimized, shown},
      {FrameState::Normal, Variant(u""), FrameState::Normal, shown},
      {FrameState::Maximized, Variant(BStr()), FrameState::Maximized, shown},
      {FrameState::Minimized, Variant(9), FrameState::Minimized, shown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(Name(c.from)) + " with \"" + Describe(c.text) + "\"");
    ComPtr<FakeFrame> frame = EmbedWithFrame(c.from);
    EXPECT_EQ(SetWindowState(c.text), 0);
    EXPECT_EQ(frame->state, c.after) << Name(frame->state);
    EXPECT_EQ(frame->calls, c.calls);
  }
}

// Zero and negative sizes count as not given. From Maximized, 800x0 first restores the frame,
// reads (100,50 1024x700), replaces the width and keeps the height, giving (100,50 800x700).
TEST_F(WindowHelperTest, ResizeKeepsTheNormalCornerAndEachDimensionNotGiven) {
  struct Case {
    FrameState from;
    int32_t width, height;
    FrameBounds after;
  };
  // The normal bounds are (100,50 1024x700).
  const Case cases[] = {
      {FrameState::Normal, 800, 0, {100, 50, 800, 700}},
      {FrameState::Normal, 0, 600, {100, 50, 1024, 600}},
      {FrameState::Normal, 640, 480, {100, 50, 640, 480}},
      {FrameState::Normal, 0, 0, {100, 50, 1024, 700}},
      {FrameState::Normal, -800, -1, {100, 50, 1024, 700}},
      {FrameState::Maximized, 800, 0, {100, 50, 800, 700}},
      {FrameState::Minimized, 0, 0, {100, 50, 1024, 700}},
      {FrameState::FullScreen, 1280, 720, {100, 50, 1280, 720}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(Name(c.from)) + " to " + std::to_string(c.width) + "x" +
                 std::to_string(c.height));
    ComPtr<FakeFrame> frame = EmbedWithFrame(c.from);
    EXPECT_EQ(ResizeWindow(c.width, c.height), 0);
    EXPECT_EQ(frame->state, FrameState::Normal) << Name(frame->state);
    EXPECT_EQ(frame->Bounds(), c.after);
    // Restored before the bounds are read, so neither the screen's nor a minimized window's
    // rectangle is taken for the corner, and the browser never refuses the bounds.
    Calls expected{"GetState", "GetBounds", "SetBounds", "Raise"};
    // Restore goes in right after GetState: a maximized frame expects GetState, Restore,
    // GetBounds, SetBounds, Raise. SetBounds is expected even for 0x0, where the bounds stay the
    // same.
    if (c.from != FrameState::Normal) expected.insert(expected.begin() + 1, "Restore");
    EXPECT_EQ(frame->calls, expected);
  }
}

TEST_F(WindowHelperTest, WithoutAFrameBothAnswerMinusOneAndTouchNothing) {
  ComPtr<FakeFrame> frame = MakeObject<FakeFrame>();
  // Minimized, so that the restore near the end of the test shows as a change of state.
  frame->state = FrameState::Minimized;
  ComPtr<ISite> browser(MakeObject<FakeHostSite>(nullptr, frame));
  struct Case {
    const char* what;
    ComPtr<ISite> site;
    bool activate;
  };
  // The order matters, as the helper is not closed between rows: the first needs it without a
  // site, the second needs it never activated.
  const Case cases[] = {
      {"script object", nullptr, false},
      {"sited but not active: no window of its own", browser, false},
      {"a site that is not the browser's",
       ComPtr<ISite>(MakeObject<FakeHostSite>(nullptr, nullptr)), true},
      {"a browser with a document but no frame",
       ComPtr<ISite>(MakeObject<FakeHostSite>(MakeObject<testsupport::FakeDocument>(), nullptr)),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.site) Embed(c.site, c.activate);
    EXPECT_EQ(SetWindowState(Variant(u"restore")), -1);
    EXPECT_EQ(ResizeWindow(800, 600), -1);
  }
  // The second row did hand this frame over through its site, yet without a window the helper
  // asked nothing of it.
  EXPECT_EQ(frame->calls, Calls{});

  // Active in the browser's page it finds the frame; closed, its window is gone and so is the
  // frame.
  Embed(browser);
  EXPECT_EQ(SetWindowState(Variant(u"restore")), 0);
  EXPECT_EQ(frame->state, FrameState::Normal);
  // The site stays set, so the -1 answers below come from closing alone.
  page_.Run([&] { QueryAs<IOleObject>(helper_.Get())->Close(); });
  // Drops the Restore and Raise recorded by the successful call above.
  frame->calls.clear();
  EXPECT_EQ(SetWindowState(Variant(u"restore")), -1);
  EXPECT_EQ(ResizeWindow(800, 600), -1);
  EXPECT_EQ(frame->calls, Calls{});
}

TEST_F(WindowHelperTest, OwnsAWindowInThePageWhileActive) {
  // All steps share one Run because CurrentApartment() must be the page thread's, where the window
  // lives.
  page_.Run([&] {
    ComPtr<IOleWindow> window = QueryAs<IOleWindow>(helper_.Get());
    ComPtr<IOleObject> ole = QueryAs<IOleObject>(helper_.Get());
    ASSERT_TRUE(window && ole);
    HWND handle = 0;
    EXPECT_EQ(window->GetWindow(&handle), E_FAIL) << "a window before activation";
    ASSERT_EQ(ole->DoVerb(OLEIVERB_INPLACEACTIVATE), S_OK);
    ASSERT_EQ(window->GetWindow(&handle), S_OK);
    EXPECT_TRUE(CurrentApartment()->IsWindow(handle));
    // Activating again must succeed and keep the same handle.
    ASSERT_EQ(ole->DoVerb(OLEIVERB_INPLACEACTIVATE), S_OK);
    HWND again = 0;
    EXPECT_EQ(window->GetWindow(&again), S_OK);
    EXPECT_EQ(again, handle) << "a second activation made a second window";
    EXPECT_EQ(ole->Close(), S_OK);
    EXPECT_FALSE(CurrentApartment()->IsWindow(handle));
    // After Close the helper answers as it did before its first activation.
    EXPECT_EQ(window->GetWindow(&again), E_FAIL);
  });
}

}  // namespace
