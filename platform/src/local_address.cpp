/*
 * Finds an IPv4 address for this machine, as dotted text. LocalIPv4Address and HostNameIPv4Address
 * both let a valid AGENTDESK_LOCAL_IP win, then part ways: the former prefers a non-loopback
 * address from name resolution, then one from the interfaces that are up, while the latter takes
 * the first address the host name resolves to, loopback or not. Failed lookups end as an empty
 * list or an empty optional, without an error text.
 */
#include "platform/local_address.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>

#include "boundary/apartments/mutex.h"

namespace platform {
namespace {

std::string Dotted(const sockaddr* address) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  return text;
}

bool IsLoopback(const std::string& address) {
  return address.rfind("127.", 0) == 0;
}

std::vector<std::string> ResolveHostName() {
  char name[256] = {};
  // Passing one byte less than the zeroed buffer holds keeps a terminator in place even if the
  // name is cut off.
  if (gethostname(name, sizeof name - 1) != 0 || !*name) return {};
  addrinfo hints = {};
  hints.ai_family = AF_INET;
  // Fixing one socket type keeps getaddrinfo from listing the same address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &found) != 0) return {};
  std::vector<std::string> addresses;
  for (addrinfo* it = found; it; it = it->ai_next)
    if (it->ai_family == AF_INET) addresses.push_back(Dotted(it->ai_addr));
  freeaddrinfo(found);
  return addresses;
}

std::vector<std::string> UpInterfaceAddresses() {
  ifaddrs* interfaces = nullptr;
  if (getifaddrs(&interfaces) != 0) return {};
  std::vector<std::string> addresses;
  for (ifaddrs* it = interfaces; it; it = it->ifa_next) {
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET) continue;
    if (!(it->ifa_flags & IFF_UP) || (it->ifa_flags & IFF_LOOPBACK)) continue;
    addresses.push_back(Dotted(it->ifa_addr));
  }
  freeifaddrs(interfaces);
  return addresses;
}

// AGENTDESK_LOCAL_IP when it is a dotted IPv4 address. Anything else is ignored, and said so once
// per value on standard error.
std::optional<std::string> ForcedAddress() {
  const char* forced = std::getenv("AGENTDESK_LOCAL_IP");
  if (!forced || !*forced) return std::nullopt;
  in_addr parsed{};
  if (inet_pton(AF_INET, forced, &parsed) == 1) return forced;
  static boundary::Mutex mutex;
  static std::string lastWarned GUARDED_BY(mutex);
  boundary::MutexLock lock(mutex);
  // The latest rejected value is remembered under the mutex, so repeated calls with an unchanged
  // setting stay silent.
  if (lastWarned != forced) {
    lastWarned = forced;
    std::string shown;
    for (const char* c = forced; *c; ++c) {
      auto byte = static_cast<unsigned char>(*c);
      // Control and non-ASCII bytes are shown as question marks, so the value cannot break the
      // message line or drive a terminal.
      shown += byte >= 0x20 && byte < 0x7f ? std::string(1, *c) : "?";
    }
    std::cerr << "agentdesk: AGENTDESK_LOCAL_IP=\"" << shown
              << "\" is not a dotted IPv4 address; ignored, the address is looked up\n";
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> ChooseLocalIPv4(const std::vector<std::string>& resolved,
                                           const std::vector<std::string>& upInterfaces) {
  for (const std::string& address : resolved)
    if (!IsLoopback(address)) return address;
  for (const std::string& address : upInterfaces)
    if (!IsLoopback(address)) return address;
  // Debian names the host 127.0.1.1; any loopback answer becomes the one callers refuse.
  if (!resolved.empty()) return "127.0.0.1";
  return std::nullopt;
}

std::optional<std::string> FirstIPv4Address(const std::string& name) {
  if (name.empty()) return std::nullopt;
  // gethostbyname's answer, in its order (getaddrinfo would sort it), without its static buffer.
  std::vector<char> buffer(1024);
  hostent entry{};
  hostent* found = nullptr;
  int error = 0;
  int rc;
  // ERANGE means the buffer was too small: it doubles from 1 KiB up to 1 MiB, and an ERANGE still
  // left then gives an empty result below.
  while ((rc = gethostbyname2_r(name.c_str(), AF_INET, &entry, buffer.data(), buffer.size(), &found,
                                &error)) == ERANGE &&
         buffer.size() < 1024 * 1024)
    buffer.resize(buffer.size() * 2);
  if (rc != 0 || !found || found->h_addrtype != AF_INET || found->h_length != 4 ||
      !found->h_addr_list || !found->h_addr_list[0])
    return std::nullopt;
  const auto* bytes = reinterpret_cast<const unsigned char*>(found->h_addr_list[0]);
  return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." +
         std::to_string(bytes[2]) + "." + std::to_string(bytes[3]);
}

std::optional<std::string> HostNameIPv4Address() {
  if (std::optional<std::string> forced = ForcedAddress()) return forced;
  char name[128] = {};
  if (gethostname(name, sizeof name - 1) != 0) return std::nullopt;
  return FirstIPv4Address(name);
}

std::optional<std::string> LocalIPv4Address() {
  if (std::optional<std::string> forced = ForcedAddress()) return forced;
  std::vector<std::string> resolved = ResolveHostName();
  // Looking here first means the interfaces are listed only when name resolution gave nothing but
  // loopback, or nothing at all.
  for (const std::string& address : resolved)
    if (!IsLoopback(address)) return address;
  return ChooseLocalIPv4(resolved, UpInterfaceAddresses());
}

}  // namespace platform
