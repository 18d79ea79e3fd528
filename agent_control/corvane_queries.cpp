// Directory queries and page variables: requests whose answers the page reads as text.
#include "corvane_ctrl.h"

namespace corvane {

using boundary::Result;

// One query at the status URL and, when that fails and the command URL differs, at the command
// URL. `withAddress` puts the workstation's address after "&IP=" and reads the first line only.
Result<NarrowText> CCorvaneCtrl::Query(const std::string& text, bool withAddress,
                                       bool fallBackToCommandUrl) {
  ServerSet servers = Servers();
  std::string address;
  if (withAddress) {
    std::optional<std::string> local = GetLocalIP();
    if (!local) return Result<NarrowText>::Ok(std::nullopt);
    address = *local;
  }
  std::vector<std::string> urls = {servers.m_sStatusISAPI};
  if (fallBackToCommandUrl && servers.m_sCTIISAPI != servers.m_sStatusISAPI)
    urls.push_back(servers.m_sCTIISAPI);
  for (const std::string& base : urls) {
    ServerReply reply = HttpGet(*m_http, base + ActionQuery(text, address),
                                withAddress ? ReplyText::kFirstLine : ReplyText::kJoinedLines);
    if (reply.readFailed) return ReadFailure<NarrowText>(reply);
    if (reply.opened && reply.text != "FALSE") return Result<NarrowText>::Ok(reply.text);
  }
  return Result<NarrowText>::Ok(std::nullopt);
}

Result<NarrowText> CCorvaneCtrl::GetTalkingAgentsInGroup(NarrowText GroupList) {
  return Query("GetTalkingAgentsInGroups " + GroupList.value_or(""), false, false);
}

Result<NarrowText> CCorvaneCtrl::GetAgentStatus2() {
  return Query("GetAgentStatus2", true, true);
}

Result<VARIANT_BOOL> CCorvaneCtrl::SetVar(NarrowText VarName, NarrowText VarValue) {
  std::string url = Servers().m_sISAPI;
  ServerReply posted =
      Put(url, "VarName=" + VarName.value_or("") + "&CPID=" + CallField(&CallState::m_sCPID) +
                   "&Type=5&Style=1&Start=0&Length=-1&Load=&Back=" + VarValue.value_or(""));
  if (posted.readFailed) return ReadFailure<VARIANT_BOOL>(posted);
  return Result<VARIANT_BOOL>::Ok(
      boundary::ToVariantBool(posted.opened && posted.text == "SUCCEEDED"));
}

Result<NarrowText> CCorvaneCtrl::GetVar(NarrowText VarName) {
  ServerSet servers = Servers();
  std::string primary = PageVariableUrl(servers.m_sServerIP);
  std::string alternate = PageVariableUrl(
      servers.m_sServerIP != servers.m_sServerIP1 ? servers.m_sServerIP1 : servers.m_sServerIP2);
  std::string cpid = CallField(&CallState::m_sCPID);
  if (!VarName || VarName->empty()) return Result<NarrowText>::Ok(std::string());
  std::string query =
      "?VarName=" + *VarName + "&CPID=" + cpid + "&Type=5&Style=0&Start=0&Length=0&Load=&Back=";
  std::string value;
  for (const std::string& base : {primary, alternate}) {
    ServerReply reply = HttpGet(*m_http, base + query, ReplyText::kFirstLine);
    if (reply.readFailed) return ReadFailure<NarrowText>(reply);
    value = reply.text;
    if (!value.empty()) break;
  }
  return Result<NarrowText>::Ok(value);
}

// Moves the call's page flow on while a page pop-up is pending; nothing in this system announces
// one, so it refuses.
Result<VARIANT_BOOL> CCorvaneCtrl::ActionNextPage() {
  if (!m_bPopup) return Result<VARIANT_BOOL>::Ok(boundary::VARIANT_FALSE);
  std::string url = Servers().m_sISAPI;
  ServerReply reply = HttpGet(*m_http,
                              url + "?VarName=&CPID=" + CallField(&CallState::m_sCPID) +
                                  "&Type=9&Style=0&Start=0&Length=-1&Load=NEXT&Back=",
                              ReplyText::kFirstLine);
  if (reply.readFailed) return ReadFailure<VARIANT_BOOL>(reply);
  return Result<VARIANT_BOOL>::Ok(boundary::ToVariantBool(reply.opened));
}

}  // namespace corvane
