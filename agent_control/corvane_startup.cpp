// Startup and server selection: the servers, the URLs built on them, the listener, the probe.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "boundary/files/file_descriptor.h"
#include "corvane_ctrl.h"

namespace corvane {
namespace {

constexpr int32_t kDefaultListenerPort = 10002;
constexpr uint16_t kProbePort = 1954;
// The probe blocks the page: its connect and its wait for a reply are bounded.
constexpr int kProbeConnectMs = 3000;
constexpr int kProbeReplyMs = 3000;
constexpr long kFirstHttpFailure = 400;

// Starts a non-blocking connect and waits at most boundMs for it to finish. On failure the
// descriptor stays non-blocking, so the caller should only close it.
bool ConnectWithin(int fd, const sockaddr_in& address, int boundMs) {
  int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int result = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  if (result != 0 && errno != EINPROGRESS) return false;
  if (result != 0) {
    pollfd wait{fd, POLLOUT, 0};
    if (poll(&wait, 1, boundMs) != 1) return false;
    int error = 0;
    socklen_t length = sizeof error;
    // Writability alone does not mean connected: a refused connection also wakes poll, and
    // SO_ERROR tells the two apart.
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
    if (error != 0) return false;
  }
  // Back to the caller's flags, so that later sends and receives behave as on the original socket.
  fcntl(fd, F_SETFL, flags);
  return true;
}

}  // namespace

// Does its work once until Uninitialize clears m_bInitialized; a repeated Initialize changes the
// servers but not the running listener. Both handlers are set before Start, because the listener's
// thread may call them as soon as it runs.
void CCorvaneCtrl::StartListener() {
  if (m_bInitialized) return;
  m_listener.SetHandler(
      [](std::string_view text, void* self) {
        static_cast<CCorvaneCtrl*>(self)->HandlePushedText(text);
      },
      this);
  m_listener.SetPeerCheck(
      [](const sockaddr_in& peer, void* self) {
        return static_cast<CCorvaneCtrl*>(self)->IsServerAddress(peer);
      },
      this);
  // Keeps the low 16 bits, so 65537 becomes 1 and -1 becomes 65535. The reduced value is stored
  // back only when the listener started.
  int32_t bound = static_cast<int32_t>(static_cast<uint16_t>(Servers().m_nLocalPort));
  if (m_listener.Start(bound))
    WithServers([&](ServerSet& servers) { servers.m_nLocalPort = bound; });
  // Set even when Start failed, so another attempt needs Uninitialize first.
  m_bInitialized = true;
}

VARIANT_BOOL CCorvaneCtrl::Initialize(NarrowText srvIP) {
  WithServers([&](ServerSet& servers) {
    servers.m_sServerIP = servers.m_sServerIP1 = servers.m_sServerIP2 = srvIP.value_or("");
    servers.m_nLocalPort = kDefaultListenerPort;
    servers.BuildServerURLs();
  });
  // Names are resolved before the listener starts, so that its peer check can already match
  // servers given by host name.
  ResolveServerNames();
  StartListener();
  return boundary::VARIANT_TRUE;
}

VARIANT_BOOL CCorvaneCtrl::Initialize2(NarrowText srvIP1, NarrowText srvIP2) {
  WithServers([&](ServerSet& servers) {
    servers.m_sServerIP = srvIP1.value_or("");
    servers.BuildServerURLs();
    servers.m_sServerIP1 = srvIP1.value_or("");
    servers.m_sServerIP2 = srvIP2.value_or("");
    servers.m_nLocalPort = kDefaultListenerPort;
  });
  ResolveServerNames();
  StartListener();
  return boundary::VARIANT_TRUE;
}

// Unlike the other two forms, takes the port from the page and sets m_bPortInIP, which makes
// GetServerStatus name the port in its query. Text without a leading number gives port 0.
VARIANT_BOOL CCorvaneCtrl::Initialize3(NarrowText srvIP1, NarrowText srvIP2, NarrowText LocalPort) {
  std::string first = srvIP1.value_or("");
  std::string second = srvIP2.value_or("");
  WithServers([&](ServerSet& servers) {
    servers.m_sServerIP1 = first;
    servers.m_sServerIP2 = second;
    servers.m_sServerIP = first;
    servers.m_nLocalPort = std::atoi(LocalPort.value_or("").c_str());
    servers.m_bPortInIP = true;
    servers.BuildServerURLs();
  });
  m_log->WriteLog("call initialize3 server1:" + first + ",server2:" + second);
  ResolveServerNames();
  StartListener();
  return boundary::VARIANT_TRUE;
}

void CCorvaneCtrl::Uninitialize() {
  if (!m_bInitialized) return;
  m_bInitialized = false;
  m_listener.Stop();
}

void CCorvaneCtrl::SetStatusServerIP(NarrowText StatusServerIP) {
  std::string server = StatusServerIP.value_or("");
  WithServers([&](ServerSet& servers) {
    // An empty argument sends status queries back to the command URL in use at this moment.
    servers.m_sStatusISAPI = server.empty() ? servers.m_sCTIISAPI : CommandUrl(server);
  });
  ResolveServerNames();
}

boundary::Result<VARIANT_BOOL> CCorvaneCtrl::GetServerStatus(NarrowText ServerIP) {
  std::string url = CommandUrl(ServerIP.value_or(""));
  ServerSet servers = Servers();
  std::optional<std::string> address = GetLocalIP();
  if (!address) return boundary::Result<VARIANT_BOOL>::Ok(boundary::VARIANT_FALSE);
  // Unlike a command's query, this one names the port whatever its value.
  std::optional<int32_t> port;
  if (servers.m_bPortInIP) port = servers.m_nLocalPort;
  ServerReply reply =
      HttpGet(*m_http, url + ActionQuery("GetServerStatus", *address, port), ReplyText::kFirstLine);
  if (reply.readFailed) return ReadFailure<VARIANT_BOOL>(reply);
  // An empty reply still counts as in service; a failed open, a status of 400 or above, or the
  // text "ERROR" does not.
  bool inService = reply.opened && reply.status < kFirstHttpFailure && reply.text != "ERROR";
  return boundary::Result<VARIANT_BOOL>::Ok(boundary::ToVariantBool(inService));
}

// Chooses between the two configured servers: the first if it answers the probe with "SUCCESS",
// otherwise the second, which is not probed itself. Returns false only when no socket could be
// made, leaving the selection unchanged; true says nothing about which server was chosen.
bool CCorvaneCtrl::ProbeServer(const std::string& stationPhoneNo) {
  ServerSet servers = Servers();
  const std::string& first = servers.m_sServerIP1;
  const std::string& second = servers.m_sServerIP2;
  boundary::FileDescriptor probe(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!probe.Valid()) return false;
  int fd = probe.Get();
  std::string choice = second;
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(kProbePort);
  // inet_aton takes numeric addresses only, so a first server given by host name is not contacted
  // and the second is chosen.
  if (inet_aton(first.c_str(), &server.sin_addr) != 0 &&
      ConnectWithin(fd, server, kProbeConnectMs)) {
    // The number and its terminating zero, in one send.
    std::string request = stationPhoneNo;
    request.push_back('\0');
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) > 0) {
      pollfd wait{fd, POLLIN, 0};
      // Zero-filled, so comparing seven bytes after a shorter reply reads defined data: "SUCC"
      // simply does not match.
      char reply[256] = {};
      if (poll(&wait, 1, kProbeReplyMs) == 1) {
        // One receive only: a reply whose first part is shorter than "SUCCESS" counts as no
        // success.
        ssize_t got = recv(fd, reply, sizeof reply - 1, 0);
        if (got > 0 && std::memcmp(reply, "SUCCESS", 7) == 0) choice = first;
      }
    }
  }
  probe.Reset();
  WithServers([&](ServerSet& servers) {
    servers.m_sServerIP = choice;
    servers.BuildServerURLs();
  });
  return true;
}

// Returns IPv4 addresses in network byte order, the form in which IsServerAddress passes the
// peer's address. A failed lookup gives an empty list.
std::vector<in_addr_t> CCorvaneCtrl::LookUpHost(const std::string& name) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::vector<in_addr_t> addresses;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0) return addresses;
  for (addrinfo* entry = found; entry; entry = entry->ai_next)
    addresses.push_back(reinterpret_cast<sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr);
  freeaddrinfo(found);
  return addresses;
}

// Looks names up on a copy of the list and outside WithServers, since a lookup can take long and
// the listener's peer check goes through WithServers too. Empty names, numeric addresses and
// repeats are skipped. The finished map replaces the old one whole, so names no longer configured
// drop out.
void CCorvaneCtrl::ResolveServerNames() {
  std::vector<std::string> names = Servers().Names();
  std::map<std::string, std::vector<in_addr_t>> resolved;
  for (const std::string& name : names) {
    in_addr numeric{};
    if (name.empty() || inet_aton(name.c_str(), &numeric) != 0 || resolved.count(name)) continue;
    resolved[name] = m_resolve(name);
  }
  WithServers([&](ServerSet& servers) { servers.m_serverAddresses = std::move(resolved); });
}

// On the listener's thread: numbers only, never a lookup. A host name that only a "SERVERIP:"
// text brought in is known from the page's next change of servers on.
bool CCorvaneCtrl::IsServerAddress(const sockaddr_in& peer) {
  return WithServers(
      [&](const ServerSet& servers) { return servers.Includes(peer.sin_addr.s_addr); });
}

}  // namespace corvane
