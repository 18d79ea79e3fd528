#include "veltaro.h"

#include "absent_browser.h"

namespace veltaro {

using namespace boundary;

Veltaro::Veltaro(IDispatch& loader)
    : m_loader(loader),
      web(AbsentBrowser()),
      timerCheck(kTimerIntervalMs, [this] { timerCheck_Timer(); }) {}

Result<Variant> Veltaro::GetWeb() {
  ComPtr<IDispatch> window;
  HRESULT hr = web->DocumentWindow(&window);
  if (Failed(hr)) return Result<Variant>::Fail(hr, u"the web bridge's browser holds no document");
  if (!window) return Result<Variant>::Fail(BROWSER_E_NODOCUMENT, u"the document has no window");
  return Result<Variant>::Ok(Variant(window));
}

Result<Variant> Veltaro::Navigate(BStr URL) {
  HRESULT hr = web->Navigate(URL.Text());
  if (Failed(hr))
    return Result<Variant>::Fail(hr, u"the web bridge's browser cannot load " + URL.Text());
  hr = timerCheck.SetEnabled(true);
  if (Failed(hr)) return Result<Variant>::Fail(hr, u"the web bridge's timer cannot start");
  return {};
}

Variant Veltaro::SetData(BStr data) {
  WebData = std::move(data);
  return {};
}

// An object assignment: the object is shared, with one more reference.
Variant Veltaro::SetWebParent(Variant p) {
  WebParent = std::move(p);
  return {};
}

Variant Veltaro::ClearWeb() {
  web->Navigate(u"about:blank");
  return {};
}

void Veltaro::SetBrowser(ComPtr<IEmbeddedBrowser> browser) {
  web = browser ? std::move(browser) : ComPtr<IEmbeddedBrowser>(AbsentBrowser());
  // The control is sized from the moment it has a face to size.
  UserControl_Resize();
}

void Veltaro::SetExtent(int32_t width, int32_t height) {
  m_width = width;
  m_height = height;
  UserControl_Resize();
}

void Veltaro::Close() {
  timerCheck.Destroy();
  // Released outside the fields: what goes may call back into the control.
  ComPtr<IEmbeddedBrowser> browser = std::exchange(web, ComPtr<IEmbeddedBrowser>(AbsentBrowser()));
  Variant parent = std::exchange(WebParent, Variant());
}

// The browser always covers the whole control; a failure is ignored.
void Veltaro::FitWeb() {
  web->Place(0, 0, m_width, m_height);
}

void Veltaro::UserControl_Resize() {
  FitWeb();
}

// Whichever page first answers gets the loader; every failure waits for the next tick.
void Veltaro::timerCheck_Timer() {
  // The page's script may release the control or navigate it while it runs.
  ComPtr<IDispatch> alive(&m_loader);
  ComPtr<IEmbeddedBrowser> browser = web;
  ComPtr<IDispatch> window;
  if (Failed(browser->DocumentWindow(&window)) || !window) return;
  Variant ignored;
  if (Failed(browser->CallGlobal(kLoaderFunction, Variant(alive), &ignored))) return;
  timerCheck.SetEnabled(false);
}

}  // namespace veltaro
