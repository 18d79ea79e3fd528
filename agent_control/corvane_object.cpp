#include "corvane_object.h"

#include <cstdio>

#include "corvane_identities.h"
#include "corvane_members.h"
#include "resources.h"

namespace corvane {

using namespace boundary;

namespace {

constexpr uint32_t kMiscStatus = 131473;
constexpr uint32_t kSafeOptions =
    INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA;

}  // namespace

CorvaneObject::CorvaneObject() : EmbeddedObject(Class(), &m_ctrl, kMiscStatus), m_ctrl(*this) {}

CorvaneObject::~CorvaneObject() {
  DisconnectSinks();
  m_site.Reset();  // before the control ends: nothing it does then reaches the page
}

const ClassInfo& CorvaneObject::Class() {
  static const ClassInfo info{kCorvaneCtrl.name, kCorvaneCtrl.clsid, &CorvaneDispatch(),
                              &CorvaneEventsTable()};
  return info;
}

HRESULT CorvaneObject::DoVerb(int32_t verb) {
  if (verb == OLEIVERB_PROPERTIES) {
    if (!m_site) return E_UNEXPECTED;
    return m_site->ShowPropertyPages(Identity(), GetPages());
  }
  if (HRESULT standard = EmbeddedObject::DoVerb(verb); standard != S_OK) return standard;
  // Activation gives the control its window in the caller's apartment.
  ComPtr<IApartment> apartment = CurrentApartment();
  if (!apartment) return E_UNEXPECTED;
  return m_ctrl.CreateControlWindow(apartment.Get()) ? S_OK : E_FAIL;
}

HRESULT CorvaneObject::Close() {
  m_ctrl.DestroyControlWindow();
  return S_OK;
}

HRESULT CorvaneObject::GetWindow(HWND* window) {
  if (!window) return E_POINTER;
  *window = m_ctrl.Window();
  return *window ? S_OK : E_FAIL;
}

HRESULT CorvaneObject::GetInterfaceSafetyOptions(const IID& iid, uint32_t* supported,
                                                 uint32_t* enabled) {
  if (!supported || !enabled) return E_POINTER;
  *supported = kSafeOptions;
  *enabled = kSafeOptions;
  ComPtr<IUnknown> probe;
  return Succeeded(QueryInterface(iid, probe.PutVoid())) ? S_OK : E_NOINTERFACE;
}

HRESULT CorvaneObject::SetInterfaceSafetyOptions(const IID& iid, uint32_t mask, uint32_t enabled) {
  ComPtr<IUnknown> probe;
  if (Failed(QueryInterface(iid, probe.PutVoid()))) return E_NOINTERFACE;
  // Both options can be switched on; neither can be switched off.
  if ((mask & ~kSafeOptions) != 0 || (mask & ~enabled) != 0) return E_FAIL;
  return S_OK;
}

HRESULT CorvaneObject::InitNew() {
  return m_stock.InitNew();
}

// Only the version and the stock state are kept; no property of the control's own.
HRESULT CorvaneObject::Load(const PropertyBag& bag) {
  return m_stock.Load(bag);
}

HRESULT CorvaneObject::Save(PropertyBag* bag) {
  return m_stock.Save(bag);
}

std::vector<CLSID> CorvaneObject::GetPages() {
  return {kCorvanePropPage.clsid};
}

void CorvaneObject::Deliver(DISPID id, std::span<const Variant> args) {
  RaiseEvent(id, args);
}

ComPtr<IUnknown> CorvaneObject::KeepAlive() {
  return ComPtr<IUnknown>(Identity());
}

// Through the page's message box; a control without a site has only standard error.
void CorvaneObject::ReportError(const std::string& text) {
  if (m_site) {
    m_site->MessageBox(FromAnsi(text), FromUtf8(ResourceString(IDS_CORVANE)), 0);
  } else {
    std::fprintf(stderr, "Corvane: %s\n", text.c_str());
  }
}

}  // namespace corvane
