#pragma once
// The web bridge as a page holds it: created through the registry, embedded on a page thread with
// a site, and a clock of the same page thread's timer ticks, so that tests count ticks instead of
// measuring time.
#include <atomic>
#include <functional>
#include <vector>

#include "boundary/controls/control.h"
#include "boundary/controls/embedded_browser.h"
#include "support/registry_objects.h"
#include "support/test_dispatch.h"
#include "web_bridge/fake_browser.h"

namespace webbridgetest {

// A 10 ms timer of its own on the page thread: the loop serves it beside the control's.
class TickClock final : private IWindowProc {
 public:
  // On the page thread.
  void Start(IApartment* apartment) {
    apartment_ = ComPtr<IApartment>(apartment);
    window_ = apartment->CreateWindow(this);
    apartment->SetTimer(window_, 1, 10);
  }
  void Stop() {
    if (apartment_) apartment_->DestroyWindow(window_);
    apartment_.Reset();
  }
  // Waits until `count` more ticks have passed.
  bool Wait(int count) {
    int until = ticks_.load() + count;
    return testsupport::WaitUntil([&] { return ticks_.load() >= until; });
  }

 private:
  LRESULT WindowProc(HWND, UINT message, WPARAM, LPARAM) override {
    if (message == WM_TIMER) ++ticks_;
    return 0;
  }

  ComPtr<IApartment> apartment_;
  HWND window_ = 0;
  std::atomic<int> ticks_{0};
};

class WebBridgeTest : public testsupport::PageFixture {
 protected:
  static constexpr int kQuietTicks = 5;

  void SetUp() override {
    page_.Run([this] { clock_.Start(page_.Apartment()); });
  }

  // Created as a page creates it; embedded with a site that offers a frame loading `pages`.
  ComPtr<IDispatch> Embed(Pages pages = {}) {
    site_ = MakeObject<TestSite>(true, std::move(pages));
    return EmbedWith(site_.Get());
  }
  // A null site: created by script alone.
  ComPtr<IDispatch> EmbedWith(ISite* site) {
    ComPtr<IDispatch> control = Create("Veltaro.Veltaro");
    if (!site) return control;
    page_.Run([&] {
      ComPtr<IOleObject> ole = control.As<IOleObject>();
      ASSERT_TRUE(ole);
      ASSERT_EQ(ole->SetClientSite(site), S_OK);
      ASSERT_EQ(ole->DoVerb(OLEIVERB_INPLACEACTIVATE), S_OK);
      embedded_.push_back(ole);
    });
    return control;
  }

  // The page lets the control go: closed, unsited, released.
  void Release(ComPtr<IDispatch>& control) {
    page_.Run([&] {
      ComPtr<IUnknown> identity = control.As<IUnknown>();
      for (auto& ole : embedded_) {
        if (ole.As<IUnknown>() != identity) continue;
        ole->Close();
        ole->SetClientSite(nullptr);
        ole.Reset();
      }
      std::erase_if(held_, [&](const ComPtr<IUnknown>& held) { return held == identity; });
      control.Reset();
    });
  }

  void ReleaseObjects() override {
    for (auto& ole : embedded_) {
      if (!ole) continue;
      ole->Close();
      ole->SetClientSite(nullptr);
    }
    embedded_.clear();
    clock_.Stop();
    held_.clear();
  }

  testsupport::Outcome Navigate(IDispatch* control, const std::u16string& url) {
    return Call(control, "Navigate", {Variant(url)});
  }

  BrowserRecord Record() { return site_->State()->Snapshot(); }
  bool WaitFor(const std::function<bool(const BrowserRecord&)>& condition) {
    return testsupport::WaitUntil([&] { return condition(Record()); });
  }
  bool WaitForRequests(int count) {
    return WaitFor([&](const BrowserRecord& r) { return r.windowRequests >= count; });
  }
  bool WaitForDeliveries(size_t count) {
    return WaitFor([&](const BrowserRecord& r) { return r.deliveries.size() >= count; });
  }
  // True when the control asked nothing of its browser for a few ticks of the page's clock.
  bool StaysQuiet() {
    int before = Record().windowRequests;
    if (!clock_.Wait(kQuietTicks)) return false;
    return Record().windowRequests == before;
  }

  ComPtr<IUnknown> Identity(IDispatch* object) { return QueryAs<IUnknown>(object); }

  ComPtr<TestSite> site_;
  std::vector<ComPtr<IOleObject>> embedded_;
  TickClock clock_;
};

}  // namespace webbridgetest
