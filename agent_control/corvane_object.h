/*
 * Joins the host's interfaces to one CCorvaneCtrl: host calls come in through the EmbeddedObject
 * overrides, and events go out through the private CorvaneEvents base, which the control receives
 * at construction. Activation in DoVerb creates the control's window, GetWindow fails while there
 * is none, and Close destroys it. The destructor disconnects the sinks and drops the site before
 * m_ctrl ends, so the control's teardown cannot reach the page.
 */
#pragma once
// The agent control as the host sees it: dispatch, events, embedding, safety and persistence
// around CCorvaneCtrl.
#include "boundary/controls/embedded_object.h"
#include "boundary/controls/stock_state.h"
#include "boundary/objects/events.h"
#include "boundary/objects/object.h"
#include "corvane_ctrl.h"

namespace corvane {

class CorvaneObject final
    : public boundary::EmbeddedObject<boundary::IOleWindow, boundary::IObjectSafety,
                                      boundary::IPersistPropertyBag,
                                      boundary::ISpecifyPropertyPages>,
      private CorvaneEvents {
 public:
  CorvaneObject();
  ~CorvaneObject() override;

  static const boundary::ClassInfo& Class();
  CCorvaneCtrl& Control() { return m_ctrl; }

  // IOleObject
  boundary::HRESULT DoVerb(int32_t verb) override;
  boundary::HRESULT Close() override;
  // IOleWindow
  boundary::HRESULT GetWindow(boundary::HWND* window) override;
  // IObjectSafety
  boundary::HRESULT GetInterfaceSafetyOptions(const boundary::IID& iid, uint32_t* supported,
                                              uint32_t* enabled) override;
  // Stores nothing: it only accepts or refuses. With one option's bit in mask, the same bit in
  // enabled gives S_OK and a clear bit gives E_FAIL.
  boundary::HRESULT SetInterfaceSafetyOptions(const boundary::IID& iid, uint32_t mask,
                                              uint32_t enabled) override;
  // IPersistPropertyBag
  boundary::HRESULT InitNew() override;
  boundary::HRESULT Load(const boundary::PropertyBag& bag) override;
  boundary::HRESULT Save(boundary::PropertyBag* bag) override;
  // ISpecifyPropertyPages
  std::vector<boundary::CLSID> GetPages() override;

 private:
  void Deliver(boundary::DISPID id, std::span<const boundary::Variant> args) override;
  boundary::ComPtr<boundary::IUnknown> KeepAlive() override;
  void ReportError(const std::string& text) override;

  CCorvaneCtrl m_ctrl;
  boundary::StockState m_stock;
};

}  // namespace corvane
