/*
 * Derives the request URLs from the server address in use and copies the command URL into the
 * action channel. The sender check reads its names from the same fields, so switching servers also
 * changes which peers match. It resolves nothing itself: a host name matches only through
 * addresses already in m_serverAddresses.
 */
#include "server_set.h"

#include <arpa/inet.h>

#include <algorithm>

namespace corvane {

std::string UrlHost(const std::string& url) {
  size_t start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  size_t end = url.find_first_of("/:?", start);
  return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

void ServerSet::BuildServerURLs() {
  if (m_sServerIP.empty()) return;
  m_sISAPI = PageVariableUrl(m_sServerIP);
  m_sCTIISAPI = CommandUrl(m_sServerIP);
  if (m_sStatusISAPI.empty()) m_sStatusISAPI = m_sCTIISAPI;
  m_actionChannel.m_sURL = m_sCTIISAPI;
}

void ServerSet::UseFirstServer() {
  m_sServerIP = m_sServerIP1;
  BuildServerURLs();
}

void ServerSet::UsePushedServer(const std::string& address) {
  m_sServerIP = address;
  // Compare before m_sCTIISAPI is overwritten; afterwards a status URL equal to the old command
  // URL would no longer be recognised.
  if (m_sStatusISAPI == m_sCTIISAPI) m_sStatusISAPI = CommandUrl(address);
  m_sCTIISAPI = CommandUrl(address);
  m_actionChannel.m_sURL = m_sCTIISAPI;
  m_sISAPI = PageVariableUrl(address);
}

std::vector<std::string> ServerSet::Names() const {
  return {m_sServerIP1, m_sServerIP2, m_sServerIP, UrlHost(m_sStatusISAPI), UrlHost(m_sCTIISAPI)};
}

bool ServerSet::Includes(in_addr_t peer) const {
  for (const std::string& name : Names()) {
    if (name.empty()) continue;
    in_addr numeric{};
    if (inet_aton(name.c_str(), &numeric) != 0) {
      if (numeric.s_addr == peer) return true;
      continue;
    }
    auto found = m_serverAddresses.find(name);
    if (found != m_serverAddresses.end() &&
        std::find(found->second.begin(), found->second.end(), peer) != found->second.end())
      return true;
  }
  return false;
}

}  // namespace corvane
