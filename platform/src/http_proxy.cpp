/*
 * Decides from environment variables whether a connection to a host goes through an HTTP proxy,
 * and splits the proxy setting into host, port and authorization value. ProxyFor asks
 * BypassesProxy about the exception list before it looks at the form of the setting, so a
 * malformed setting raises no error for an excepted host. An empty result with error untouched
 * means no proxy applies; with error filled, the setting was rejected.
 */
#include "platform/http_proxy.h"

#include <arpa/inet.h>

#include <boost/beast/core/detail/base64.hpp>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

// An empty variable counts as unset, so an empty lower-case name still falls through to the
// upper-case one; a null upper means no second lookup.
const char* Setting(const char* lower, const char* upper) {
  const char* value = std::getenv(lower);
  if ((!value || !*value) && upper) value = std::getenv(upper);
  return value && *value ? value : nullptr;
}

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool InBlock(std::string_view host, std::string_view block) {
  size_t slash = block.find('/');
  if (slash == std::string_view::npos) return false;
  std::string address(block.substr(0, slash)), hostText(host);
  int bits = std::atoi(std::string(block.substr(slash + 1)).c_str());
  in_addr net{}, where{};
  if (bits < 0 || bits > 32 || inet_pton(AF_INET, address.c_str(), &net) != 1 ||
      inet_pton(AF_INET, hostText.c_str(), &where) != 1)
    return false;
  uint32_t mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
  return (ntohl(net.s_addr) & mask) == (ntohl(where.s_addr) & mask);
}

std::string Basic(std::string_view credentials) {
  namespace base64 = boost::beast::detail::base64;
  std::string encoded(base64::encoded_size(credentials.size()), '\0');
  encoded.resize(base64::encode(encoded.data(), credentials.data(), credentials.size()));
  return "Basic " + encoded;
}

}  // namespace

bool BypassesProxy(std::string_view host, std::string_view noProxy) {
  while (!noProxy.empty()) {
    size_t comma = noProxy.find(',');
    std::string_view entry = Trim(noProxy.substr(0, comma));
    noProxy = comma == std::string_view::npos ? std::string_view{} : noProxy.substr(comma + 1);
    if (entry == "*") return true;
    if (!entry.empty() && entry.front() == '.') entry.remove_prefix(1);
    if (entry.empty()) continue;
    if (EqualNoCase(host, entry) || InBlock(host, entry)) return true;
    // Requiring a dot before the suffix keeps matches on label boundaries: example.com covers
    // api.example.com but not badexample.com.
    if (host.size() > entry.size() && host[host.size() - entry.size() - 1] == '.' &&
        EqualNoCase(host.substr(host.size() - entry.size()), entry))
      return true;
  }
  return false;
}

std::optional<HttpProxy> ProxyFor(std::string_view host, std::string* error) {
  const char* setting = Setting("http_proxy", nullptr);
  if (!setting) setting = Setting("all_proxy", "ALL_PROXY");
  if (!setting) return std::nullopt;
  if (const char* noProxy = Setting("no_proxy", "NO_PROXY");
      noProxy && BypassesProxy(host, noProxy))
    return std::nullopt;

  std::string_view text = setting;
  if (size_t scheme = text.find("://"); scheme != std::string_view::npos) {
    if (!EqualNoCase(text.substr(0, scheme), "http")) {
      *error = "the proxy setting \"" + std::string(text.substr(0, scheme)) +
               "://\" is not an HTTP proxy";
      return std::nullopt;
    }
    text.remove_prefix(scheme + 3);
  }
  text = text.substr(0, text.find('/'));
  HttpProxy proxy;
  // The last @ ends the credentials, so user:p@ss@proxy:3128 yields user:p@ss and leaves
  // proxy:3128.
  if (size_t at = text.rfind('@'); at != std::string_view::npos) {
    proxy.authorization = Basic(text.substr(0, at));
    text.remove_prefix(at + 1);
  }
  if (text.empty()) {
    *error = "the proxy setting names no host";
    return std::nullopt;
  }
  // For a bracketed address the colon search starts at the closing bracket, so [::1]:3128 splits
  // into host [::1] and port 3128 rather than at a colon inside the address.
  size_t close = text.front() == '[' ? text.find(']') : 0;
  size_t colon = text.find(':', close == std::string_view::npos ? 0 : close);
  proxy.host = std::string(text.substr(0, colon));
  if (colon != std::string_view::npos && colon + 1 < text.size())
    proxy.port = std::string(text.substr(colon + 1));
  return proxy;
}

}  // namespace platform
