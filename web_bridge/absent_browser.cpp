/*
 * Answers as a browser that accepts each navigation and placement but reports no document, so
 * Veltaro can call its web pointer without a null check. One static object serves all callers.
 */
#include "absent_browser.h"

namespace veltaro {

using namespace boundary;

namespace {

class NoFrame final : public IEmbeddedBrowser {
 public:
  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (!object) return E_POINTER;
    if (iid == IUnknown::iid || iid == IEmbeddedBrowser::iid) {
      *object = static_cast<IEmbeddedBrowser*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // The constant count never reaches zero, so a ComPtr can take and drop the static object without
  // it being deleted.
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }

  HRESULT Navigate(std::u16string_view) override { return S_OK; }
  HRESULT DocumentWindow(ComPtr<IDispatch>* window) override {
    if (window) window->Reset();
    return BROWSER_E_NODOCUMENT;
  }
  HRESULT CallGlobal(std::u16string_view, const Variant&, Variant*) override {
    return BROWSER_E_NODOCUMENT;
  }
  HRESULT Place(int32_t, int32_t, int32_t, int32_t) override { return S_OK; }
};

NoFrame g_noFrame;

}  // namespace

IEmbeddedBrowser* AbsentBrowser() {
  return &g_noFrame;
}

}  // namespace veltaro
