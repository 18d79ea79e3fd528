#pragma once
// The CTI servers a control talks to: their addresses, the URLs built on them, the port its
// requests report and the host names looked up for the listener's sender check.
#include <netinet/in.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "command_channel.h"

namespace corvane {

inline std::string CommandUrl(const std::string& address) {
  return "HTTP://" + address + "/INOUTAPI/CTIIsapi.dll";
}

inline std::string PageVariableUrl(const std::string& address) {
  return "HTTP://" + address + "/INOUTAPI/testISAPI.dll";
}

// The host of an "HTTP://host/..." URL ("" when it has none).
std::string UrlHost(const std::string& url);

// The control keeps one under its lock, since the listener's dispatcher changes the server in use
// and checks senders against it; members work on copies.
struct ServerSet {
  std::string m_sServerIP;  // the server in use
  std::string m_sServerIP1;
  std::string m_sServerIP2;
  std::string m_sISAPI;        // page variables, on the server in use
  std::string m_sCTIISAPI;     // commands, on the server in use
  std::string m_sStatusISAPI;  // directory queries; the command URL unless one was set
  int32_t m_nLocalPort = 0;    // the listener's
  bool m_bPortInIP = false;    // requests report m_nLocalPort (after Initialize3)
  CActionChannel m_actionChannel;
  std::map<std::string, std::vector<in_addr_t>> m_serverAddresses;  // of the host names

  // The URLs on the server in use (nothing changes without one); a status URL is kept.
  void BuildServerURLs();
  // Puts the first server in use.
  void UseFirstServer();
  // Puts the server a "SERVERIP:" text names in use; a status URL that was the command URL
  // follows it.
  void UsePushedServer(const std::string& address);
  // Every name the servers go by: the three addresses, then the hosts of the status and command
  // URLs.
  std::vector<std::string> Names() const;
  // Whether `peer` (network byte order) is one of them, by number or by a looked-up host name.
  bool Includes(in_addr_t peer) const;
  // The port a command reports; 0 for none.
  int32_t CommandPort() const { return m_bPortInIP ? m_nLocalPort : 0; }
};

}  // namespace corvane
