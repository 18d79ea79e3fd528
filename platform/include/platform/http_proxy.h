#pragma once
// The proxy settings of the environment, read as libcurl read them: http_proxy (then all_proxy),
// and no_proxy for the hosts that are reached directly.
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct HttpProxy {
  std::string host;           // as the setting names it ("[::1]" keeps its brackets)
  std::string port = "1080";  // libcurl's default proxy port
  std::string authorization;  // "Basic ..." when the setting carries user:password, else empty
};

// The proxy a request to `host` goes through, or nullopt for a direct request. A setting that
// cannot be used (a scheme other than http) sets `error`.
std::optional<HttpProxy> ProxyFor(std::string_view host, std::string* error);

// Whether `host` is one of the no_proxy entries: "*", a name or a domain suffix (".a.b" or
// "a.b" both take "x.a.b"), compared without regard to case, or an IPv4 address or CIDR block.
bool BypassesProxy(std::string_view host, std::string_view noProxy);

}  // namespace platform
