/*
 * Ties the helper to a control window: DoVerb creates it, FindFrame answers only while it exists,
 * and Close or the destructor removes it.
 */
#include "window_helper_object.h"

#include "sendaro_identities.h"
#include "site_service.h"
#include "window_helper_members.h"

namespace sendaro {

using namespace boundary;

namespace {

// Visible at run time (0x20191).
constexpr uint32_t kMiscStatus = 131473;

}  // namespace

WindowHelperObject::WindowHelperObject()
    : EmbeddedObject(Class(), &m_helper, kMiscStatus), m_helper(*this) {}

WindowHelperObject::~WindowHelperObject() {
  // The window was created with this object as its procedure, so it must not outlive it.
  DestroyControlWindow();
}

const ClassInfo& WindowHelperObject::Class() {
  static const ClassInfo info{kWindowHelper.name, kWindowHelper.clsid, &WindowHelperDispatch(),
                              nullptr};
  return info;
}

// Activation gives the control its window in the caller's apartment.
HRESULT WindowHelperObject::DoVerb(int32_t verb) {
  if (HRESULT standard = EmbeddedObject::DoVerb(verb); standard != S_OK) return standard;
  // A repeated activation keeps the existing window.
  if (m_hWnd) return S_OK;
  ComPtr<IApartment> apartment = CurrentApartment();
  if (!apartment) return E_UNEXPECTED;
  m_hWnd = apartment->CreateWindow(this);
  if (!m_hWnd) return E_FAIL;
  // Stored only once the window exists, so a nonzero m_hWnd implies an apartment to destroy it
  // with.
  m_apartment = std::move(apartment);
  return S_OK;
}

HRESULT WindowHelperObject::Close() {
  DestroyControlWindow();
  return S_OK;
}

HRESULT WindowHelperObject::GetWindow(HWND* window) {
  if (!window) return E_POINTER;
  *window = m_hWnd;
  return m_hWnd ? S_OK : E_FAIL;
}

ComPtr<IHostFrame> WindowHelperObject::FindFrame() {
  if (!m_hWnd) return {};
  return SiteService<IHostFrame>(m_site, SID_HostFrame);
}

void WindowHelperObject::DestroyControlWindow() {
  // Lets the destructor run after Close, or without any activation.
  if (!m_hWnd) return;
  m_apartment->DestroyWindow(m_hWnd);
  m_hWnd = 0;
  m_apartment.Reset();
}

}  // namespace sendaro
