/*
 * Sets up and tears down the control and answers its property reads. The constructor takes its
 * limits from the environment and ties the listener to the quota of queued text blocks. Call and
 * server state is shared with the listener's thread, so getters copy it under m_lock; the logon,
 * popup and resource fields belong to the page's thread and are read directly.
 */
#include "corvane_ctrl.h"

#include <cerrno>
#include <cstdlib>

namespace corvane {
namespace {

// The position is the status number, so the order matters; the last entry doubles as the answer
// for an invalid index.
const char* const kResourceStatus[] = {"Free",     "Playing", "Recording",  "SendDtmf",
                                       "RecvDtmf", "Prepare", "Processing", "Invalidate"};
constexpr int32_t kInvalidResStatus = 7;

// AGENTDESK_HTTP_CONNECT_TIMEOUT_MS and AGENTDESK_HTTP_TIMEOUT_MS override the request bounds.
platform::HttpBounds HttpBoundsFromEnvironment() {
  platform::HttpBounds bounds;
  // Unset, non-numeric, zero or negative text keeps the default. Trailing characters are ignored:
  // "500ms" reads as 500.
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
  // Stricter than the HTTP reader: the whole text must be a positive number, so "500ms" gives 0,
  // which keeps the default. errno is cleared first because strtoll sets it on overflow but does
  // not reset it on success.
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

}  // namespace

CCorvaneCtrl::CCorvaneCtrl(CorvaneEvents& events)
    : m_events(events),
      m_listener(ListenerLimitsFromEnvironment()),
      m_log(std::make_unique<CDiagnosticLog>(m_bOpenLog)),
      m_http(platform::MakeHttpClient(HttpBoundsFromEnvironment())) {
  // Quota and listener point at each other: one gets a way to resume reading, the other a way to
  // ask for room. Members are built in declaration order, so the quota exists before the listener
  // and is destroyed after it.
  m_queuedBlocks.SetWake([](void* listener) { static_cast<CEventListener*>(listener)->Resume(); },
                         &m_listener);
  m_listener.SetGate([](void* quota) { return static_cast<TextBlockQuota*>(quota)->HasRoom(); },
                     &m_queuedBlocks);
}

void CCorvaneCtrl::SetLogFolder(std::string folder, CDiagnosticLog::Clock clock) {
  // Swaps the log without a lock, while HandlePushedText uses m_log on the listener's thread, so
  // call this before the listener starts.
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

std::string CCorvaneCtrl::CallField(std::string CallState::*field) {
  // The returned copy is made before the lock is released, so the dispatcher cannot change the
  // string halfway through.
  boundary::MutexLock lock(m_lock);
  return m_call.*field;
}

ServerSet CCorvaneCtrl::Servers() {
  boundary::MutexLock lock(m_lock);
  // Callers work on this snapshot, which lets their requests run without holding the lock.
  return m_servers;
}

ControlWindow CCorvaneCtrl::Target() {
  boundary::MutexLock lock(m_lock);
  return m_window;
}

VARIANT_BOOL CCorvaneCtrl::GetbOpenLog() {
  return boundary::ToVariantBool(m_bOpenLog);
}
void CCorvaneCtrl::SetbOpenLog(VARIANT_BOOL value) {
  // Any nonzero value turns logging on, not just VARIANT_TRUE.
  m_bOpenLog = value != 0;
}
std::string CCorvaneCtrl::GetCalledAddress() {
  return CallField(&CallState::m_sCalledAddress);
}
std::string CCorvaneCtrl::GetCallingAddress() {
  return CallField(&CallState::m_sCallingAddress);
}
std::string CCorvaneCtrl::GetsCPID() {
  return CallField(&CallState::m_sCPID);
}
VARIANT_BOOL CCorvaneCtrl::GetbLogon() {
  return boundary::ToVariantBool(m_bLogon);
}
VARIANT_BOOL CCorvaneCtrl::GetbPopup() {
  // WindowProc clears only m_bLogon on logout, so the logon test is what hides a popup flag left
  // set.
  return boundary::ToVariantBool(m_bLogon && m_bPopup);
}
std::string CCorvaneCtrl::GetCurrentStatus() {
  return m_sCurrentStatus;
}
std::string CCorvaneCtrl::GetCallType() {
  return CallField(&CallState::m_sCallType);
}
std::string CCorvaneCtrl::GetUUIData() {
  return CallField(&CallState::m_sUUIData);
}
int16_t CCorvaneCtrl::GetLocalPort() {
  // A port above 32767 comes out negative: 50000 reads as -15536.
  return WithServers(
      [](const ServerSet& servers) { return static_cast<int16_t>(servers.m_nLocalPort & 0xFFFF); });
}

std::string CCorvaneCtrl::GetAgentResStatus() {
  // The unsigned cast turns negatives into large values, so one comparison catches both ends. The
  // getter also stores the 7 back into the field.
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
  // ActionLogon sends this number as its last field; a null argument clears it.
  m_sStationPhoneNo = PhoneNo.value_or("");
}

}  // namespace corvane
