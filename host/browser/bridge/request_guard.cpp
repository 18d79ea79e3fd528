/*
 * Decides whether a request may go on, from its Host, Origin and token, and writes the log line
 * for one that may not. Check returns the reason for the first test that fails, and the caller
 * chooses which tests beyond Host apply. SetPort has to run before the first Check, because the
 * expected Host is built from the port. The remaining functions clean text for the log and test
 * the form of document ids.
 */
#include "request_guard.h"

#include <algorithm>
#include <cstdio>

#include "bridge_token.h"

namespace agentdesk::browser {

namespace http = boost::beast::http;

RequestGuard::RequestGuard(std::vector<std::string> allowedOrigins, std::string token)
    : origins_(std::move(allowedOrigins)), token_(std::move(token)) {}

void RequestGuard::SetPort(uint16_t port) {
  host_ = "127.0.0.1:" + std::to_string(port);
}

bool RequestGuard::OriginAllowed(std::string_view origin) const {
  return std::find(origins_.begin(), origins_.end(), origin) != origins_.end();
}

std::optional<std::string> RequestGuard::TokenOf(const RequestHeader& request) const {
  // When the header is present it decides alone, and the subprotocols are not looked at even if
  // its value is wrong.
  if (auto header = request.find(kTokenHeader); header != request.end())
    return std::string(header->value());
  auto protocols = request.find(http::field::sec_websocket_protocol);
  if (protocols == request.end()) return std::nullopt;
  std::string_view list = protocols->value();
  std::string_view prefix = kTokenSubprotocolPrefix;
  // Walks the comma-separated list, trimming spaces. For "agentdesk, agentdesk.token.ab12" the
  // first item lacks the prefix and the second yields "ab12".
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (item.starts_with(prefix)) return std::string(item.substr(prefix.size()));
    // Without a further comma the list becomes empty, which ends the loop.
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
  }
  return std::nullopt;
}

std::optional<std::string> RequestGuard::Check(const RequestHeader& request, bool needsOrigin,
                                               bool needsToken) const {
  // Against DNS rebinding: a page that reached us under another name is not one of ours.
  if (request[http::field::host] != host_) return "Host is not " + host_;
  if (needsOrigin) {
    auto origin = request.find(http::field::origin);
    if (origin == request.end()) return std::string("no Origin");
    if (!OriginAllowed(origin->value())) return std::string("origin not allowed");
  }
  if (needsToken) {
    std::optional<std::string> token = TokenOf(request);
    if (!token) return std::string("no token");
    if (!SameToken(token_, *token)) return std::string("wrong token");
  }
  return std::nullopt;
}

std::string LogSafe(std::string_view text) {
  constexpr size_t kShown = 80;
  std::string safe;
  // The double quote is replaced because LogRefusal puts these values in quotes, and control
  // characters because a line break would split the entry. Bytes above ASCII fail the range test
  // whether char is signed or not. A text of 100 characters comes out as 80 and "...".
  for (char c : text.substr(0, kShown)) safe += (c >= 0x20 && c < 0x7F && c != '"') ? c : '?';
  if (text.size() > kShown) safe += "...";
  return safe;
}

void RequestGuard::LogRefusal(const RequestHeader& request, const std::string& reason) {
  std::string_view target = request.target();
  // The query is cut off, so "/session?document=x" is logged as "/session".
  target = target.substr(0, target.find('?'));
  std::string line = "agentdesk bridge: refused " + std::string(request.method_string()) + " " +
                     LogSafe(target) + " (Origin \"" + LogSafe(request[http::field::origin]) +
                     "\", Host \"" + LogSafe(request[http::field::host]) + "\"): " + reason + "\n";
  std::fputs(line.c_str(), stderr);
}

bool ValidDocumentId(std::string_view id) {
  if (id.size() < 16 || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
}

}  // namespace agentdesk::browser
