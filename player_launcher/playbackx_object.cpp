#include "playbackx_object.h"

#include "boundary/class_identities.h"
#include "playbackx_members.h"

namespace ombrix {

using namespace boundary;

namespace {

// Invisible at run time (0x20591).
constexpr uint32_t kMiscStatus = 132497;

}  // namespace

PlayBackXObject::PlayBackXObject() : AutomationObject(Class(), &m_ctrl) {}

PlayBackXObject::~PlayBackXObject() {
  DisconnectSinks();
}

const ClassInfo& PlayBackXObject::Class() {
  static const ClassInfo info{kPlayBackX.name, kPlayBackX.clsid, &PlayBackXDispatch(),
                              &PlayBackXEventsTable()};
  return info;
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
