// The command entry points: SetAction with its direct probe, the broadcast, the form POST, and
// the logon and logoff members that select the server before they send.
#include "corvane_ctrl.h"

namespace corvane {

using boundary::Result;

Result<VARIANT_BOOL> CCorvaneCtrl::SetAction(const std::string& command) {
  if (command == "Ping") {
    ServerSet servers = Servers();
    std::optional<std::string> address = GetLocalIP();
    if (!address) return Result<VARIANT_BOOL>::Ok(boundary::VARIANT_FALSE);
    return CommandVerdict(HttpGet(
        *m_http, servers.m_sCTIISAPI + BuildCommandQuery(command, *address, servers.CommandPort()),
        ReplyText::kFirstLine));
  }
  return SendLogged(command, CDiagnosticLog::ShownCommand(command));
}

VARIANT_BOOL CCorvaneCtrl::BroadcastAction(const std::string& command) {
  ServerSet servers = Servers();
  std::optional<std::string> address = GetLocalIP();
  if (!address) return boundary::VARIANT_FALSE;
  std::string query = BuildCommandQuery(command, *address, servers.CommandPort());
  // The replies are not read (each transfer ends with its headers); a server that cannot be
  // reached ends the broadcast.
  for (const std::string& server : {servers.m_sServerIP1, servers.m_sServerIP2})
    if (!m_http->Get(CommandUrl(server) + query, kUserAgent, platform::HttpRead::kHeaders).opened)
      return boundary::VARIANT_FALSE;
  return boundary::VARIANT_TRUE;
}

ServerReply CCorvaneCtrl::Put(const std::string& url, const std::string& body) {
  ServerReply posted = MethodPut(*m_http, url, body);
  if (!posted.opened)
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
  CActionChannel channel = WithServers([](ServerSet& servers) {
    servers.m_actionChannel.m_nPort = servers.CommandPort();
    return servers.m_actionChannel;
  });
  m_log->WriteLog(CDiagnosticLog::CommandLogText(shown, channel.m_sURL));
  return CActionChannel::Send(*m_http, channel.m_sURL, channel.m_nPort, command);
}

// The logon command, logged without any of its password.
Result<VARIANT_BOOL> CCorvaneCtrl::SendLogon(const NarrowText& PersonID, const NarrowText& PassWord,
                                             const NarrowText& PersonName,
                                             const NarrowText& GroupNo, const std::string& phone) {
  std::string agent = "Logon," + PersonID.value_or("") + ",";
  std::string rest = "," + PersonName.value_or("") + "," + GroupNo.value_or("") + "," + phone;
  return SendLogged(agent + PassWord.value_or("") + rest, agent + rest);
}

Result<VARIANT_BOOL> CCorvaneCtrl::ActionLogon(NarrowText PersonID, NarrowText PassWord,
                                               NarrowText PersonName, NarrowText GroupNo) {
  WithServers([](ServerSet& servers) { servers.UseFirstServer(); });
  ResolveServerNames();
  return SendLogon(PersonID, PassWord, PersonName, GroupNo, m_sStationPhoneNo);
}

Result<VARIANT_BOOL> CCorvaneCtrl::ActionLogon2(NarrowText PersonID, NarrowText PassWord,
                                                NarrowText PersonName, NarrowText GroupNo,
                                                NarrowText PhoneNo) {
  ServerSet servers = Servers();
  bool probe = servers.m_sServerIP1 != servers.m_sServerIP2 && !servers.m_sServerIP2.empty();
  if (!probe || !ProbeServer(PhoneNo.value_or("")))
    WithServers([](ServerSet& servers) { servers.UseFirstServer(); });
  ResolveServerNames();
  servers = Servers();
  m_log->WriteLog("m_sISAPI:" + servers.m_sISAPI + ",m_sCTIISAPI:" + servers.m_sCTIISAPI +
                  ",m_sStatusISAPI:" + servers.m_sStatusISAPI);
  return SendLogon(PersonID, PassWord, PersonName, GroupNo, PhoneNo.value_or(""));
}

Result<VARIANT_BOOL> CCorvaneCtrl::ActionLogout() {
  ServerSet servers = Servers();
  std::optional<std::string> address = GetLocalIP();
  if (!address) return Result<VARIANT_BOOL>::Ok(boundary::VARIANT_FALSE);
  // The answer is ignored, whatever it is.
  HttpGet(*m_http,
          servers.m_sCTIISAPI + BuildCommandQuery("Logoff", *address, servers.CommandPort()),
          ReplyText::kJoinedLines);
  return Result<VARIANT_BOOL>::Ok(boundary::VARIANT_TRUE);
}

Result<VARIANT_BOOL> CCorvaneCtrl::ActionLogoutByAgentID(NarrowText AgentID) {
  WithServers([](ServerSet& servers) { servers.BuildServerURLs(); });
  return SetAction("LogoutByAgentID," + AgentID.value_or(""));
}

Result<VARIANT_BOOL> CCorvaneCtrl::ActionPlayStart(NarrowText sItem) {
  CActionChannel channel = Servers().m_actionChannel;
  return CActionChannel::Send(*m_http, channel.m_sURL, channel.m_nPort,
                              "Agent Play " + sItem.value_or(""));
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
