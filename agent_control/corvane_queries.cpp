// Directory queries and page variables: requests whose answers the page reads as text.
#include "corvane_ctrl.h"
#include "server_urls.h"

namespace corvane {
namespace {

using boundary::Result;

Result<NarrowText> Text(NarrowText text) {
  return {boundary::S_OK, {}, std::move(text)};
}

template <typename T>
Result<T> ReadFailure(const std::string& error) {
  return Result<T>::Fail(boundary::E_FAIL, boundary::FromAnsi(error));
}

}  // namespace

// One query at the status URL and, when that fails and the command URL differs, at the command
// URL. `withAddress` puts the workstation's address after "&IP=" and reads the first line only.
Result<NarrowText> CCorvaneCtrl::Query(const std::string& text, bool withAddress,
                                       bool fallBackToCommandUrl) {
  std::string status, command;
  {
    std::lock_guard lock(m_lock);
    status = m_sStatusISAPI;
    command = m_sCTIISAPI;
  }
  std::string address;
  if (withAddress) {
    std::optional<std::string> local = GetLocalIP();
    if (!local) return Text(std::nullopt);
    address = *local;
  }
  std::vector<std::string> urls = {status};
  if (fallBackToCommandUrl && command != status) urls.push_back(command);
  for (const std::string& base : urls) {
    std::string url = base + "?Action=" + text + "&IP=" + address;
    std::optional<std::string> answer;
    if (withAddress) {
      LineReply reply = HttpGetLine(*m_http, url);
      if (reply.readFailed) return ReadFailure<NarrowText>(reply.error);
      if (reply.opened) answer = reply.line;
    } else {
      TextReply reply = HttpGetText(*m_http, url);
      if (reply.readFailed) return ReadFailure<NarrowText>(reply.error);
      answer = reply.text;
    }
    if (answer && *answer != "FALSE") return Text(answer);
  }
  return Text(std::nullopt);
}

Result<NarrowText> CCorvaneCtrl::GetTalkingAgentsInGroup(NarrowText GroupList) {
  return Query("GetTalkingAgentsInGroups " + GroupList.value_or(""), false, false);
}

Result<NarrowText> CCorvaneCtrl::GetAgentStatus2() {
  return Query("GetAgentStatus2", true, true);
}

Result<VARIANT_BOOL> CCorvaneCtrl::SetVar(NarrowText VarName, NarrowText VarValue) {
  std::string url, cpid;
  {
    std::lock_guard lock(m_lock);
    url = m_sISAPI;
    cpid = m_sCPID;
  }
  PostReply posted =
      Put(url, "VarName=" + VarName.value_or("") + "&CPID=" + cpid +
                   "&Type=5&Style=1&Start=0&Length=-1&Load=&Back=" + VarValue.value_or(""));
  if (posted.readFailed) return ReadFailure<VARIANT_BOOL>(posted.error);
  return {boundary::S_OK, {}, boundary::ToVariantBool(posted.sent && posted.reply == "SUCCEEDED")};
}

Result<NarrowText> CCorvaneCtrl::GetVar(NarrowText VarName) {
  std::string primary, alternate, cpid;
  {
    std::lock_guard lock(m_lock);
    primary = PageVariableUrl(m_sServerIP);
    alternate = PageVariableUrl(m_sServerIP != m_sServerIP1 ? m_sServerIP1 : m_sServerIP2);
    cpid = m_sCPID;
  }
  if (!VarName || VarName->empty()) return Text(std::string());
  std::string query =
      "?VarName=" + *VarName + "&CPID=" + cpid + "&Type=5&Style=0&Start=0&Length=0&Load=&Back=";
  std::string value;
  for (const std::string& base : {primary, alternate}) {
    LineReply reply = HttpGetLine(*m_http, base + query);
    if (reply.readFailed) return ReadFailure<NarrowText>(reply.error);
    value = reply.opened ? reply.line : "";
    if (!value.empty()) break;
  }
  return Text(value);
}

// Moves the call's page flow on while a page pop-up is pending; nothing in this system announces
// one, so it refuses.
Result<VARIANT_BOOL> CCorvaneCtrl::ActionNextPage() {
  if (!m_bPopup) return {boundary::S_OK, {}, boundary::VARIANT_FALSE};
  std::string url, cpid;
  {
    std::lock_guard lock(m_lock);
    url = m_sISAPI;
    cpid = m_sCPID;
  }
  LineReply reply = HttpGetLine(*m_http, url + "?VarName=&CPID=" + cpid +
                                             "&Type=9&Style=0&Start=0&Length=-1&Load=NEXT&Back=");
  if (reply.readFailed) return ReadFailure<VARIANT_BOOL>(reply.error);
  return {boundary::S_OK, {}, boundary::ToVariantBool(reply.opened)};
}

}  // namespace corvane
