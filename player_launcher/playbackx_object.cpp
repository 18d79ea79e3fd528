#include "playbackx_object.h"

#include "boundary/class_identities.h"
#include "playbackx_members.h"

namespace ombrix {

using namespace boundary;

namespace {

// Invisible at run time (0x20591).
constexpr uint32_t kMiscStatus = 132497;

}  // namespace

PlayBackXObject::PlayBackXObject() : m_events(*Identity(), PlayBackXEventsTable()) {}

PlayBackXObject::~PlayBackXObject() {
  m_events.UnadviseAll();
}

const ClassInfo& PlayBackXObject::Class() {
  static const ClassInfo info{kPlayBackX.name, kPlayBackX.clsid, &PlayBackXDispatch(),
                              &PlayBackXEventsTable()};
  return info;
}

void* PlayBackXObject::QueryExtra(const IID& iid) {
  if (iid == kPlayBackX.dispatchIid) return static_cast<IDispatch*>(this);
  return nullptr;
}

HRESULT PlayBackXObject::GetIDsOfNames(std::u16string_view name, DISPID* id) {
  return GetIdOfName(PlayBackXDispatch(), name, id);
}

HRESULT PlayBackXObject::Invoke(DISPID id, uint16_t flags, std::span<const Variant> args,
                                Variant* result, ExcepInfo* excep) {
  ComPtr<IUnknown> alive(Identity());
  return InvokeMember(PlayBackXDispatch(), &m_ctrl, id, flags, args, result, excep);
}

const InterfaceInfo* PlayBackXObject::GetTypeInfo() {
  return &PlayBackXDispatch();
}

HRESULT PlayBackXObject::FindConnectionPoint(const IID& iid, IConnectionPoint** point) {
  if (!point) return E_POINTER;
  *point = nullptr;
  if (iid != kPlayBackX.eventsIid) return CONNECT_E_NOCONNECTION;
  m_events.AddRef();
  *point = &m_events;
  return S_OK;
}

std::vector<ComPtr<IConnectionPoint>> PlayBackXObject::EnumConnectionPoints() {
  return {ComPtr<IConnectionPoint>(&m_events)};
}

const ClassInfo* PlayBackXObject::GetClassInfo() {
  return &Class();
}

HRESULT PlayBackXObject::SetClientSite(ISite* site) {
  m_site = ComPtr<ISite>(site);
  return S_OK;
}

HRESULT PlayBackXObject::GetClientSite(ISite** site) {
  if (!site) return E_POINTER;
  *site = ComPtr<ISite>(m_site).Detach();
  return S_OK;
}

// Activation needs nothing of the control: it has no window and no property pages.
HRESULT PlayBackXObject::DoVerb(int32_t verb) {
  if (verb > 0 || verb < OLEIVERB_INPLACEACTIVATE) return E_NOTIMPL;
  return S_OK;
}

HRESULT PlayBackXObject::Close() {
  return S_OK;
}

HRESULT PlayBackXObject::GetMiscStatus(uint32_t* status) {
  if (!status) return E_POINTER;
  *status = kMiscStatus;
  return S_OK;
}

}  // namespace ombrix
