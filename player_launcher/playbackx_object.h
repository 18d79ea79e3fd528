#pragma once
// PlayBackX as the host sees it: dispatch, an event interface without events, and embedding (the
// control is invisible at run time) around CPlayBackX.
#include "boundary/control.h"
#include "boundary/events.h"
#include "boundary/object.h"
#include "playbackx.h"

namespace ombrix {

class PlayBackXObject final
    : public boundary::ComObject<boundary::IDispatch, boundary::IConnectionPointContainer,
                                 boundary::IProvideClassInfo, boundary::IOleObject> {
 public:
  PlayBackXObject();
  ~PlayBackXObject() override;

  static const boundary::ClassInfo& Class();
  CPlayBackX& Control() { return m_ctrl; }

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

 protected:
  void* QueryExtra(const boundary::IID& iid) override;

 private:
  CPlayBackX m_ctrl;
  boundary::ConnectionPoint m_events;
  boundary::ComPtr<boundary::ISite> m_site;
};

}  // namespace ombrix
