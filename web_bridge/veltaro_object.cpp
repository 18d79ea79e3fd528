/*
 * Joins the Veltaro logic to its container: site changes, closing and sizing arrive here and are
 * passed to m_ctrl, which holds this object's IDispatch to hand to pages. SetClientSite asks the
 * site for a browser; with no site or no offer the pointer stays null and m_ctrl falls back to
 * AbsentBrowser.
 */
#include "veltaro_object.h"

#include "veltaro_identities.h"
#include "veltaro_members.h"

namespace veltaro {

using namespace boundary;

namespace {

// A visible control (0x20191).
constexpr uint32_t kMiscStatus = 131473;

}  // namespace

VeltaroObject::VeltaroObject()
    : EmbeddedObject(Class(), &m_ctrl, kMiscStatus), m_ctrl(static_cast<IDispatch&>(*this)) {}

VeltaroObject::~VeltaroObject() {
  DisconnectSinks();
  m_site.Reset();
}

const ClassInfo& VeltaroObject::Class() {
  static const ClassInfo info{kVeltaro.name, kVeltaro.clsid, &VeltaroDispatch(),
                              &VeltaroEventsTable()};
  return info;
}

HRESULT VeltaroObject::SetClientSite(ISite* site) {
  // Replacing the site or the browser can drop the last other reference, so this one keeps the
  // object alive until the method returns.
  ComPtr<IUnknown> alive(Identity());
  EmbeddedObject::SetClientSite(site);
  ComPtr<IEmbeddedBrowser> browser;
  if (site) site->QueryService(SID_SEmbeddedBrowser, IEmbeddedBrowser::iid, browser.PutVoid());
  m_ctrl.SetBrowser(std::move(browser));
  return S_OK;
}

HRESULT VeltaroObject::Close() {
  // Letting the browser go lets the pages' references to the control go.
  ComPtr<IUnknown> alive(Identity());
  m_ctrl.Close();
  return S_OK;
}

HRESULT VeltaroObject::SetExtent(int32_t width, int32_t height) {
  if (width < 0 || height < 0) return E_INVALIDARG;
  m_ctrl.SetExtent(width, height);
  return S_OK;
}

HRESULT VeltaroObject::GetExtent(int32_t* width, int32_t* height) {
  if (!width || !height) return E_POINTER;
  *width = m_ctrl.Width();
  *height = m_ctrl.Height();
  return S_OK;
}

}  // namespace veltaro
