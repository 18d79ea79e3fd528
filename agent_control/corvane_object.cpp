#include "corvane_object.h"

#include <cstdio>

#include "boundary/class_identities.h"
#include "corvane_members.h"
#include "resources.h"

namespace corvane {

using namespace boundary;

namespace {

constexpr uint32_t kMiscStatus = 131473;
constexpr int32_t kVersion = 0x00010000;  // 1.0
constexpr uint32_t kSafeOptions =
    INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA;
// One inch by half an inch, in hundredths of a millimetre.
constexpr int32_t kDefaultExtentX = 2540;
constexpr int32_t kDefaultExtentY = 1270;

Variant Text(const NarrowText& text) {
  return Variant(FromAnsi(text));
}

}  // namespace

CorvaneObject::CorvaneObject()
    : m_ctrl(*this),
      m_events(*Identity(), CorvaneEventsTable()),
      m_extentX(kDefaultExtentX),
      m_extentY(kDefaultExtentY) {}

CorvaneObject::~CorvaneObject() {
  m_events.UnadviseAll();
}

const ClassInfo& CorvaneObject::Class() {
  static const ClassInfo info{kCorvaneCtrl.name, kCorvaneCtrl.clsid, &CorvaneDispatch(),
                              &CorvaneEventsTable()};
  return info;
}

void* CorvaneObject::QueryExtra(const IID& iid) {
  if (iid == kCorvaneCtrl.dispatchIid) return static_cast<IDispatch*>(this);
  return nullptr;
}

HRESULT CorvaneObject::GetIDsOfNames(std::u16string_view name, DISPID* id) {
  return GetIdOfName(CorvaneDispatch(), name, id);
}

HRESULT CorvaneObject::Invoke(DISPID id, uint16_t flags, std::span<const Variant> args,
                              Variant* result, ExcepInfo* excep) {
  ComPtr<IUnknown> alive(Identity());
  return InvokeMember(CorvaneDispatch(), &m_ctrl, id, flags, args, result, excep);
}

const InterfaceInfo* CorvaneObject::GetTypeInfo() {
  return &CorvaneDispatch();
}

HRESULT CorvaneObject::FindConnectionPoint(const IID& iid, IConnectionPoint** point) {
  if (!point) return E_POINTER;
  *point = nullptr;
  if (iid != kCorvaneCtrl.eventsIid) return CONNECT_E_NOCONNECTION;
  m_events.AddRef();
  *point = &m_events;
  return S_OK;
}

std::vector<ComPtr<IConnectionPoint>> CorvaneObject::EnumConnectionPoints() {
  return {ComPtr<IConnectionPoint>(&m_events)};
}

const ClassInfo* CorvaneObject::GetClassInfo() {
  return &Class();
}

HRESULT CorvaneObject::SetClientSite(ISite* site) {
  m_site = ComPtr<ISite>(site);
  return S_OK;
}

HRESULT CorvaneObject::GetClientSite(ISite** site) {
  if (!site) return E_POINTER;
  *site = ComPtr<ISite>(m_site).Detach();
  return S_OK;
}

HRESULT CorvaneObject::DoVerb(int32_t verb) {
  if (verb == OLEIVERB_PROPERTIES) {
    if (!m_site) return E_UNEXPECTED;
    return m_site->ShowPropertyPages(Identity(), GetPages());
  }
  if (verb > 0 || verb < OLEIVERB_INPLACEACTIVATE) return E_NOTIMPL;
  // Activation gives the control its window in the caller's apartment.
  ComPtr<IApartment> apartment = CurrentApartment();
  if (!apartment) return E_UNEXPECTED;
  return m_ctrl.CreateControlWindow(apartment.Get()) ? S_OK : E_FAIL;
}

HRESULT CorvaneObject::Close() {
  m_ctrl.DestroyControlWindow();
  return S_OK;
}

HRESULT CorvaneObject::GetMiscStatus(uint32_t* status) {
  if (!status) return E_POINTER;
  *status = kMiscStatus;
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
  m_extentX = kDefaultExtentX;
  m_extentY = kDefaultExtentY;
  return S_OK;
}

// Only the version and the stock state (the extent) are kept; no property of the control's own.
HRESULT CorvaneObject::Load(const PropertyBag& bag) {
  auto readInt = [&](const char* name, int32_t* out) {
    auto found = bag.find(name);
    Variant value;
    if (found != bag.end() && Succeeded(ChangeType(found->second, VT_I4, &value)))
      *out = value.I4();
  };
  readInt("_ExtentX", &m_extentX);
  readInt("_ExtentY", &m_extentY);
  return S_OK;
}

HRESULT CorvaneObject::Save(PropertyBag* bag) {
  if (!bag) return E_POINTER;
  (*bag)["_Version"] = Variant(kVersion);
  (*bag)["_ExtentX"] = Variant(m_extentX);
  (*bag)["_ExtentY"] = Variant(m_extentY);
  (*bag)["_StockProps"] = Variant(int32_t{0});
  return S_OK;
}

std::vector<CLSID> CorvaneObject::GetPages() {
  return {kCorvanePropPage.clsid};
}

void CorvaneObject::OnLogon() {
  m_events.Raise(kOnLogon);
}

void CorvaneObject::OnLogout() {
  m_events.Raise(kOnLogout);
}

void CorvaneObject::OnPopupPage(const NarrowText& page) {
  Variant args[] = {Text(page)};
  m_events.Raise(kOnPopupPage, args);
}

void CorvaneObject::OnReceiveEvent(const NarrowText& reaction, const NarrowText& event) {
  Variant args[] = {Text(reaction), Text(event)};
  m_events.Raise(kOnReceiveEvent, args);
}

void CorvaneObject::OnAgentResChanged(const NarrowText& action, const NarrowText& agentRes) {
  Variant args[] = {Text(action), Text(agentRes)};
  m_events.Raise(kOnAgentResChanged, args);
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
