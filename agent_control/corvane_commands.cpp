// The command entry points: SetAction with its direct probe, the broadcast, the form POST, and
// the logon and logoff members that select the server before they send.
#include "corvane_ctrl.h"
#include "server_urls.h"

namespace corvane {
namespace {

using boundary::Result;

Result<VARIANT_BOOL> Verdict(bool accepted) {
  return {boundary::S_OK, {}, boundary::ToVariantBool(accepted)};
}

Result<VARIANT_BOOL> ReadFailure(const std::string& error) {
  return Result<VARIANT_BOOL>::Fail(boundary::E_FAIL, boundary::FromAnsi(error));
}

}  // namespace

Result<VARIANT_BOOL> CCorvaneCtrl::SetAction(const std::string& command) {
  if (command == "Ping") {
    int32_t port = 0;
    std::string url;
    {
      std::lock_guard lock(m_lock);
      url = m_sCTIISAPI;
    }
    std::optional<std::string> address = LocalQueryAddress(&port);
    if (!address) return Verdict(false);
    LineReply reply = HttpGetLine(*m_http, url + BuildCommandQuery(command, *address, port));
    if (reply.readFailed) return ReadFailure(reply.error);
    return Verdict(reply.opened && reply.line == "TRUE");
  }
  return SendLogged(command, CDiagnosticLog::ShownCommand(command));
}

VARIANT_BOOL CCorvaneCtrl::BroadcastAction(const std::string& command) {
  std::string first, second;
  int32_t port = 0;
  {
    std::lock_guard lock(m_lock);
    first = CommandUrl(m_sServerIP1);
    second = CommandUrl(m_sServerIP2);
  }
  std::optional<std::string> address = LocalQueryAddress(&port);
  if (!address) return boundary::VARIANT_FALSE;
  std::string query = BuildCommandQuery(command, *address, port);
  // The replies are not read (each transfer ends with its headers); a server that cannot be
  // reached ends the broadcast.
  for (const std::string& url : {first, second})
    if (!m_http->Get(url + query, kUserAgent, platform::HttpRead::kHeaders).opened)
      return boundary::VARIANT_FALSE;
  return boundary::VARIANT_TRUE;
}

PostReply CCorvaneCtrl::Put(const std::string& url, const std::string& body) {
  PostReply posted = MethodPut(*m_http, url, body);
  if (!posted.sent)
    m_events.ReportError(posted.error.empty() ? "The request could not be sent." : posted.error);
  return posted;
}

Result<VARIANT_BOOL> CCorvaneCtrl::SendAction(NarrowText sAction) {
  return SetAction(sAction.value_or(""));
}

// SetAction's send with `shown` in the log line: the logon members log their fields without the
// password, built from the arguments, since splitting the command at its commas misplaces the
// blank when the agent's ID or the password holds a comma.
Result<VARIANT_BOOL> CCorvaneCtrl::SendLogged(const std::string& command,
                                              const std::string& shown) {
  std::string url;
  int32_t port = 0;
  {
    std::lock_guard lock(m_lock);
    url = m_actionChannel.m_sURL;
    m_actionChannel.m_nPort = m_bPortInIP ? m_nLocalPort : 0;
    port = m_actionChannel.m_nPort;
  }
  m_log->WriteLog(CDiagnosticLog::CommandLogText(shown, url));
  CActionChannel::Outcome outcome = CActionChannel::Send(*m_http, url, port, command);
  if (outcome.readFailed) return ReadFailure(outcome.error);
  return Verdict(outcome.accepted);
}

Result<VARIANT_BOOL> CCorvaneCtrl::ActionLogon(NarrowText PersonID, NarrowText PassWord,
                                               NarrowText PersonName, NarrowText GroupNo) {
  std::string station;
  {
    std::lock_guard lock(m_lock);
    m_sServerIP = m_sServerIP1;
    BuildServerURLs();
    station = m_sStationPhoneNo;
  }
  ResolveServerNames();
  std::string agent = "Logon," + PersonID.value_or("") + ",";
  std::string rest = "," + PersonName.value_or("") + "," + GroupNo.value_or("") + "," + station;
  return SendLogged(agent + PassWord.value_or("") + rest, agent + rest);
}

Result<VARIANT_BOOL> CCorvaneCtrl::ActionLogon2(NarrowText PersonID, NarrowText PassWord,
                                                NarrowText PersonName, NarrowText GroupNo,
                                                NarrowText PhoneNo) {
  bool probe;
  {
    std::lock_guard lock(m_lock);
    probe = m_sServerIP1 != m_sServerIP2 && !m_sServerIP2.empty();
  }
  if (!probe || !ProbeServer(PhoneNo.value_or(""))) {
    std::lock_guard lock(m_lock);
    m_sServerIP = m_sServerIP1;
    BuildServerURLs();
  }
  ResolveServerNames();
  std::string line;
  {
    std::lock_guard lock(m_lock);
    line = "m_sISAPI:" + m_sISAPI + ",m_sCTIISAPI:" + m_sCTIISAPI +
           ",m_sStatusISAPI:" + m_sStatusISAPI;
  }
  m_log->WriteLog(line);
  std::string agent = "Logon," + PersonID.value_or("") + ",";
  std::string rest =
      "," + PersonName.value_or("") + "," + GroupNo.value_or("") + "," + PhoneNo.value_or("");
  return SendLogged(agent + PassWord.value_or("") + rest, agent + rest);
}

Result<VARIANT_BOOL> CCorvaneCtrl::ActionLogout() {
  int32_t port = 0;
  std::string url;
  {
    std::lock_guard lock(m_lock);
    url = m_sCTIISAPI;
  }
  std::optional<std::string> address = LocalQueryAddress(&port);
  if (!address) return Verdict(false);
  // The answer is ignored, whatever it is.
  HttpGetText(*m_http, url + BuildCommandQuery("Logoff", *address, port));
  return Verdict(true);
}

Result<VARIANT_BOOL> CCorvaneCtrl::ActionLogoutByAgentID(NarrowText AgentID) {
  {
    std::lock_guard lock(m_lock);
    BuildServerURLs();
  }
  return SetAction("LogoutByAgentID," + AgentID.value_or(""));
}

Result<VARIANT_BOOL> CCorvaneCtrl::ActionPlayStart(NarrowText sItem) {
  std::string url;
  int32_t port = 0;
  {
    std::lock_guard lock(m_lock);
    url = m_actionChannel.m_sURL;
    port = m_actionChannel.m_nPort;
  }
  CActionChannel::Outcome outcome =
      CActionChannel::Send(*m_http, url, port, "Agent Play " + sItem.value_or(""));
  if (outcome.readFailed) return ReadFailure(outcome.error);
  return Verdict(outcome.accepted);
}

VARIANT_BOOL CCorvaneCtrl::ActionRecordStart(NarrowText) {
  return boundary::VARIANT_FALSE;
}
VARIANT_BOOL CCorvaneCtrl::ActionRecordEnd() {
  return boundary::VARIANT_FALSE;
}
VARIANT_BOOL CCorvaneCtrl::ActionPlayEnd() {
  return boundary::VARIANT_FALSE;
}
VARIANT_BOOL CCorvaneCtrl::ActionRecvDtmfStart() {
  return boundary::VARIANT_FALSE;
}
std::string CCorvaneCtrl::ActionRecvDtmf() {
  return {};
}
std::string CCorvaneCtrl::GetAgentRecords(NarrowText, NarrowText) {
  return {};
}

}  // namespace corvane
