#pragma once
// The telephone web bridge: a user control that holds an embedded browser (`web`) and a 10 ms
// timer (`timerCheck`). After Navigate it hands itself (the loader) to the loaded page through
// that page's global SetPageLoader, and it carries WebData and WebParent between the two pages.
// Everything runs on the control's page thread; strings stay UTF-16.
#include <cstdint>

#include "boundary/controls/embedded_browser.h"
#include "boundary/objects/binding.h"
#include "window_timer.h"

namespace veltaro {

using boundary::BStr;
using boundary::Result;
using boundary::Variant;

class Veltaro {
 public:
  static constexpr int32_t kDefaultWidth = 8280;  // twips
  static constexpr int32_t kDefaultHeight = 6120;
  static constexpr uint32_t kTimerIntervalMs = 10;
  static constexpr char16_t kLoaderFunction[] = u"SetPageLoader";

  // `loader` is the control as pages receive it: the object around this logic.
  explicit Veltaro(boundary::IDispatch& loader);
  Veltaro(const Veltaro&) = delete;
  Veltaro& operator=(const Veltaro&) = delete;

  // _Veltaro. WebData and WebParent are plain fields: their get and put only read and write.
  BStr ReadWebData() { return WebData; }
  void WriteWebData(BStr value) { WebData = std::move(value); }
  void WriteWebParent(Variant value) { WebParent = std::move(value); }
  Result<Variant> GetWeb();
  Result<Variant> Navigate(BStr URL);
  Variant SetData(BStr data);
  Variant GetWebParent() { return WebParent; }
  Variant SetWebParent(Variant p);
  Variant ClearWeb();

  // The container's side. A null browser: the site offers none.
  void SetBrowser(boundary::ComPtr<boundary::IEmbeddedBrowser> browser);
  void SetExtent(int32_t width, int32_t height);
  int32_t Width() const { return m_width; }
  int32_t Height() const { return m_height; }
  // The host lets go of the control: the timer stops, the browser and WebParent are released.
  void Close();

  BStr WebData{u""};
  Variant WebParent;

 private:
  void FitWeb();
  void timerCheck_Timer();
  void UserControl_Resize();

  boundary::IDispatch& m_loader;
  boundary::ComPtr<boundary::IEmbeddedBrowser> web;
  WindowTimer timerCheck;
  int32_t m_width = kDefaultWidth;
  int32_t m_height = kDefaultHeight;
};

}  // namespace veltaro
