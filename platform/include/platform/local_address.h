#pragma once
// The workstation's IPv4 address as the CTI server should see it.
#include <optional>
#include <string>
#include <vector>

namespace platform {

// AGENTDESK_LOCAL_IP when set to a dotted IPv4 address (demos and tests on a loopback-only
// machine); any other value is ignored with a line on standard error. Otherwise the first
// IPv4 address the host name resolves to that is not loopback; where that gives only loopback,
// the address of the first interface that is up and not loopback; otherwise "127.0.0.1" (which
// callers refuse). nullopt when neither the host name nor the interfaces give an address.
std::optional<std::string> LocalIPv4Address();

// The workstation's address as its host name gives it: AGENTDESK_LOCAL_IP as above, otherwise the
// first IPv4 address the host name resolves to, loopback included. nullopt when there is no host
// name or it resolves to no IPv4 address. No interface is consulted (unlike LocalIPv4Address).
std::optional<std::string> HostNameIPv4Address();
// The first IPv4 address `name` resolves to, in the resolver's order; nullopt when none.
std::optional<std::string> FirstIPv4Address(const std::string& name);

// The choice of LocalIPv4Address, from what was found: the host name's addresses in resolver order
// and the addresses of the interfaces that are up and not loopback, in interface order.
std::optional<std::string> ChooseLocalIPv4(const std::vector<std::string>& resolved,
                                           const std::vector<std::string>& upInterfaces);

}  // namespace platform
