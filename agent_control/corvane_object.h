#pragma once
// The agent control as the host sees it: dispatch, events, embedding, safety and persistence
// around CCorvaneCtrl.
#include "boundary/control.h"
#include "boundary/events.h"
#include "boundary/object.h"
#include "corvane_ctrl.h"

namespace corvane {

class CorvaneObject final
    : public boundary::ComObject<boundary::IDispatch, boundary::IConnectionPointContainer,
                                 boundary::IProvideClassInfo, boundary::IOleObject,
                                 boundary::IOleWindow, boundary::IObjectSafety,
                                 boundary::IPersistPropertyBag, boundary::ISpecifyPropertyPages>,
      private CorvaneEvents {
 public:
  CorvaneObject();
  ~CorvaneObject() override;

  static const boundary::ClassInfo& Class();
  CCorvaneCtrl& Control() { return m_ctrl; }

  // IDispatch
  boundary::HRESULT GetIDsOfNames(std::u16string_view name, boundary::DISPID* id) override;
  boundary::HRESULT Invoke(boundary::DISPID id, uint16_t flags,
                           std::span<const boundary::Variant> args, boundary::Variant* result,
                           boundary::ExcepInfo* excep) override;
  const boundary::InterfaceInfo* GetTypeInfo() override;
  // IConnectionPointContainer
  boundary::HRESULT FindConnectionPoint(const boundary::IID& iid,
                                        boundary::IConnectionPoint** point) override;
  std::vector<boundary::ComPtr<boundary::IConnectionPoint>> EnumConnectionPoints() override;
  // IProvideClassInfo
  const boundary::ClassInfo* GetClassInfo() override;
  // IOleObject
  boundary::HRESULT SetClientSite(boundary::ISite* site) override;
  boundary::HRESULT GetClientSite(boundary::ISite** site) override;
  boundary::HRESULT DoVerb(int32_t verb) override;
  boundary::HRESULT Close() override;
  boundary::HRESULT GetMiscStatus(uint32_t* status) override;
  // IOleWindow
  boundary::HRESULT GetWindow(boundary::HWND* window) override;
  // IObjectSafety
  boundary::HRESULT GetInterfaceSafetyOptions(const boundary::IID& iid, uint32_t* supported,
                                              uint32_t* enabled) override;
  boundary::HRESULT SetInterfaceSafetyOptions(const boundary::IID& iid, uint32_t mask,
                                              uint32_t enabled) override;
  // IPersistPropertyBag
  boundary::HRESULT InitNew() override;
  boundary::HRESULT Load(const boundary::PropertyBag& bag) override;
  boundary::HRESULT Save(boundary::PropertyBag* bag) override;
  // ISpecifyPropertyPages
  std::vector<boundary::CLSID> GetPages() override;

 protected:
  void* QueryExtra(const boundary::IID& iid) override;

 private:
  void OnLogon() override;
  void OnLogout() override;
  void OnPopupPage(const NarrowText& page) override;
  void OnReceiveEvent(const NarrowText& reaction, const NarrowText& event) override;
  void OnAgentResChanged(const NarrowText& action, const NarrowText& agentRes) override;
  boundary::ComPtr<boundary::IUnknown> KeepAlive() override;
  void ReportError(const std::string& text) override;

  CCorvaneCtrl m_ctrl;
  boundary::ConnectionPoint m_events;
  boundary::ComPtr<boundary::ISite> m_site;
  int32_t m_extentX;
  int32_t m_extentY;
};

}  // namespace corvane
