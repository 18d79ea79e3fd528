#pragma once
// The agent control embedded in a page thread, with helpers to advise sinks and post the
// bridge's messages as the listener does.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "boundary/controls/control.h"
#include "boundary/objects/events.h"
#include "corvane_identities.h"
#include "support/recording_sink.h"
#include "support/registry_objects.h"

namespace corvanetest {

using namespace boundary;
using corvane::kCorvaneCtrl;
using corvane::kCorvanePropPage;
using testsupport::Outcome;
using testsupport::RecordingSink;
using testsupport::Utf8;

constexpr UINT WM_AGENT_LOGON = WM_USER + 101;
constexpr UINT WM_AGENT_LOGOUT = WM_USER + 102;
constexpr UINT WM_AGENT_POPUP = WM_USER + 103;
constexpr UINT WM_AGENT_RECEIVE = WM_USER + 104;
constexpr UINT WM_AGENT_RESCHANGED = WM_USER + 105;

inline WPARAM Block(const char* text) {
  char* block = static_cast<char*>(std::calloc(1, 256));
  std::strncpy(block, text, 255);
  return reinterpret_cast<WPARAM>(block);
}

class CorvaneControlTest : public testsupport::PageFixture {
 protected:
  void SetUp() override {
    control_ = Create("CORVANE.CorvaneCtrl.1");
    ASSERT_TRUE(control_);
  }

  // Embeds the control as a page's object element does, which gives it its window.
  HWND Embed() {
    HWND window = 0;
    page_.Run([&] {
      ComPtr<IOleObject> ole = control_.As<IOleObject>();
      ASSERT_TRUE(ole);
      ASSERT_EQ(ole->DoVerb(OLEIVERB_INPLACEACTIVATE), S_OK);
      ComPtr<IOleWindow> ownWindow = control_.As<IOleWindow>();
      ASSERT_EQ(ownWindow->GetWindow(&window), S_OK);
      apartment_ = CurrentApartment();
    });
    return window;
  }

  ComPtr<RecordingSink> Advise() {
    ComPtr<RecordingSink> sink;
    page_.Run([&] {
      const ClassInfo* info = control_.As<IProvideClassInfo>()->GetClassInfo();
      sink = MakeObject<RecordingSink>(info->events);
      ComPtr<IConnectionPoint> point;
      ASSERT_EQ(control_.As<IConnectionPointContainer>()->FindConnectionPoint(
                    kCorvaneCtrl.eventsIid, point.Put()),
                S_OK);
      uint32_t cookie = 0;
      ASSERT_EQ(point->Advise(static_cast<IDispatch*>(sink.Get()), &cookie), S_OK);
      points_.push_back(point);
    });
    return sink;
  }

  // Posts from a thread of its own, as the listener does; false when a post was refused.
  bool PostFromWorker(HWND window, std::vector<std::tuple<UINT, WPARAM, LPARAM>> posts) {
    auto worker = std::async(std::launch::async, [&] {
      bool all = true;
      for (auto [message, wParam, lParam] : posts) {
        if (!apartment_->PostMessage(window, message, wParam, lParam)) {
          std::free(reinterpret_cast<void*>(wParam));
          if (message == WM_AGENT_RECEIVE) std::free(reinterpret_cast<void*>(lParam));
          all = false;
        }
      }
      return all;
    });
    bool all = worker.get();
    // A task queued behind the posts runs once they have all been handled.
    std::promise<void> drained;
    page_.Apartment()->PostTask([&] { drained.set_value(); });
    EXPECT_EQ(drained.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return all;
  }

  void ReleaseObjects() override {
    points_.clear();
    if (control_) {
      if (ComPtr<IOleObject> ole = control_.As<IOleObject>()) ole->Close();
    }
    control_.Reset();
    apartment_.Reset();
    PageFixture::ReleaseObjects();
  }

  ComPtr<IDispatch> control_;
  ComPtr<IApartment> apartment_;
  std::vector<ComPtr<IConnectionPoint>> points_;
};

}  // namespace corvanetest
