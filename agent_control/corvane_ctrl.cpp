#include "corvane_ctrl.h"

#include <cerrno>
#include <cstdlib>

#include "bridge_messages.h"

namespace corvane {
namespace {

const char* const kResourceStatus[] = {"Free",     "Playing", "Recording",  "SendDtmf",
                                       "RecvDtmf", "Prepare", "Processing", "Invalidate"};
constexpr int32_t kInvalidResStatus = 7;

// AGENTDESK_HTTP_CONNECT_TIMEOUT_MS and AGENTDESK_HTTP_TIMEOUT_MS override the request bounds.
platform::HttpBounds HttpBoundsFromEnvironment() {
  platform::HttpBounds bounds;
  auto read = [](const char* name, std::chrono::milliseconds& value) {
    const char* text = std::getenv(name);
    if (text && std::atoi(text) > 0) value = std::chrono::milliseconds(std::atoi(text));
  };
  read("AGENTDESK_HTTP_CONNECT_TIMEOUT_MS", bounds.connect);
  read("AGENTDESK_HTTP_TIMEOUT_MS", bounds.total);
  return bounds;
}

// AGENTDESK_LISTENER_IDLE_MS, AGENTDESK_LISTENER_PER_PEER and AGENTDESK_LISTENER_CONNECTIONS
// override the bounds on pushed connections.
ListenerLimits ListenerLimitsFromEnvironment() {
  ListenerLimits limits;
  auto read = [](const char* name) -> long long {
    const char* text = std::getenv(name);
    if (!text) return 0;
    char* end = nullptr;
    errno = 0;
    long long value = std::strtoll(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && value > 0 ? value : 0;
  };
  if (long long idle = read("AGENTDESK_LISTENER_IDLE_MS"))
    limits.idle = std::chrono::milliseconds(idle);
  if (long long perPeer = read("AGENTDESK_LISTENER_PER_PEER"))
    limits.connectionsPerPeer = static_cast<size_t>(perPeer);
  if (long long total = read("AGENTDESK_LISTENER_CONNECTIONS"))
    limits.connections = static_cast<size_t>(total);
  return limits;
}

// How many text blocks a message carries: the receiver frees them.
size_t BlocksOf(boundary::UINT message, boundary::WPARAM wParam, boundary::LPARAM lParam) {
  if (message == WM_AGENT_POPUP) return wParam != 0;
  if (message == WM_AGENT_RECEIVE) return (wParam != 0) + (lParam != 0);
  return 0;
}

NarrowText BlockText(boundary::WPARAM block) {
  return std::string(reinterpret_cast<const char*>(block));
}

}  // namespace

CCorvaneCtrl::CCorvaneCtrl(CorvaneEvents& events)
    : m_events(events),
      m_listener(ListenerLimitsFromEnvironment()),
      m_log(std::make_unique<CDiagnosticLog>(m_bOpenLog)),
      m_http(platform::MakeHttpClient(HttpBoundsFromEnvironment())) {
  m_queuedBlocks.SetWake([](void* listener) { static_cast<CEventListener*>(listener)->Resume(); },
                         &m_listener);
  m_listener.SetGate([](void* quota) { return static_cast<TextBlockQuota*>(quota)->HasRoom(); },
                     &m_queuedBlocks);
}

void CCorvaneCtrl::SetLogFolder(std::string folder, CDiagnosticLog::Clock clock) {
  m_log = std::make_unique<CDiagnosticLog>(m_bOpenLog, std::move(folder), std::move(clock));
}

CCorvaneCtrl::~CCorvaneCtrl() {
  DestroyControlWindow();
  // No listener may outlive the control, even one whose window never existed.
  Uninitialize();
}

const char* CCorvaneCtrl::ResourceStatusText(int32_t index) {
  return kResourceStatus[index < 0 || index > 6 ? kInvalidResStatus : index];
}

std::string CCorvaneCtrl::Guarded(const std::string& field) {
  std::lock_guard lock(m_lock);
  return field;
}

VARIANT_BOOL CCorvaneCtrl::GetbOpenLog() {
  return boundary::ToVariantBool(m_bOpenLog);
}
void CCorvaneCtrl::SetbOpenLog(VARIANT_BOOL value) {
  m_bOpenLog = value != 0;
}
std::string CCorvaneCtrl::GetCalledAddress() {
  return Guarded(m_sCalledAddress);
}
std::string CCorvaneCtrl::GetCallingAddress() {
  return Guarded(m_sCallingAddress);
}
std::string CCorvaneCtrl::GetsCPID() {
  return Guarded(m_sCPID);
}
VARIANT_BOOL CCorvaneCtrl::GetbLogon() {
  return boundary::ToVariantBool(m_bLogon);
}
VARIANT_BOOL CCorvaneCtrl::GetbPopup() {
  return boundary::ToVariantBool(m_bLogon && m_bPopup);
}
std::string CCorvaneCtrl::GetCurrentStatus() {
  return m_sCurrentStatus;
}
std::string CCorvaneCtrl::GetCallType() {
  return Guarded(m_sCallType);
}
std::string CCorvaneCtrl::GetUUIData() {
  return Guarded(m_sUUIData);
}
int16_t CCorvaneCtrl::GetLocalPort() {
  return static_cast<int16_t>(m_nLocalPort & 0xFFFF);
}

std::string CCorvaneCtrl::GetAgentResStatus() {
  if (static_cast<uint32_t>(m_nResStatus) >= kInvalidResStatus) m_nResStatus = kInvalidResStatus;
  return kResourceStatus[m_nResStatus];
}

VARIANT_BOOL CCorvaneCtrl::ActionConfDialUser(NarrowText) {
  return boundary::VARIANT_TRUE;
}
VARIANT_BOOL CCorvaneCtrl::ActionConfAddUser() {
  return boundary::VARIANT_TRUE;
}
VARIANT_BOOL CCorvaneCtrl::ActionConfDialAgent(NarrowText) {
  return boundary::VARIANT_TRUE;
}
VARIANT_BOOL CCorvaneCtrl::ActionConfAddAgent() {
  return boundary::VARIANT_TRUE;
}
VARIANT_BOOL CCorvaneCtrl::ActionConfExit() {
  return boundary::VARIANT_TRUE;
}
void CCorvaneCtrl::WantRecvingPage() {}
void CCorvaneCtrl::ShutdownRecvingPage() {}
void CCorvaneCtrl::SetStationPhoneNo(NarrowText PhoneNo) {
  std::lock_guard lock(m_lock);
  m_sStationPhoneNo = PhoneNo.value_or("");
}

bool CCorvaneCtrl::CreateControlWindow(boundary::IApartment* apartment) {
  if (m_hWnd) return true;
  if (!apartment) return false;
  boundary::HWND window = apartment->CreateWindow(this);
  if (!window) return false;
  std::lock_guard lock(m_lock);
  m_hWnd = window;
  m_apartment = boundary::ComPtr<boundary::IApartment>(apartment);
  return true;
}

void CCorvaneCtrl::DestroyControlWindow() {
  if (!m_hWnd) return;
  Uninitialize();
  boundary::HWND window;
  boundary::ComPtr<boundary::IApartment> apartment;
  {
    std::lock_guard lock(m_lock);
    window = std::exchange(m_hWnd, 0);
    apartment = std::move(m_apartment);
  }
  apartment->DestroyWindow(window);
}

boundary::LRESULT CCorvaneCtrl::WindowProc(boundary::HWND, boundary::UINT message,
                                           boundary::WPARAM wParam, boundary::LPARAM lParam) {
  boundary::ComPtr<boundary::IUnknown> alive = m_events.KeepAlive();
  size_t blocks = BlocksOf(message, wParam, lParam);
  switch (message) {
    case WM_AGENT_LOGON:
      m_bLogon = true;
      m_events.OnLogon();
      break;
    case WM_AGENT_LOGOUT:
      m_bLogon = false;
      m_events.OnLogout();
      break;
    case WM_AGENT_POPUP:
      m_bPopup = true;
      m_events.OnPopupPage(m_sPopupPage);
      FreeTextBlock(wParam);
      break;
    case WM_AGENT_RECEIVE:
      if (wParam) {
        m_events.OnReceiveEvent(BlockText(wParam), std::nullopt);
        FreeTextBlock(wParam);
      }
      if (lParam) {
        m_events.OnReceiveEvent(std::nullopt, BlockText(static_cast<boundary::WPARAM>(lParam)));
        FreeTextBlock(static_cast<boundary::WPARAM>(lParam));
      }
      break;
    case WM_AGENT_RESCHANGED:
      m_events.OnAgentResChanged(std::nullopt,
                                 std::string(ResourceStatusText(static_cast<int32_t>(lParam))));
      break;
  }
  m_queuedBlocks.Give(blocks);
  return 0;
}

void CCorvaneCtrl::DiscardMessage(boundary::UINT message, boundary::WPARAM wParam,
                                  boundary::LPARAM lParam) {
  if (message == WM_AGENT_POPUP) FreeTextBlock(wParam);
  if (message == WM_AGENT_RECEIVE) {
    FreeTextBlock(wParam);
    FreeTextBlock(static_cast<boundary::WPARAM>(lParam));
  }
  m_queuedBlocks.Give(BlocksOf(message, wParam, lParam));
}

}  // namespace corvane
