#pragma once
// Who may talk to the bridge: requests that name the bridge's own address as their Host, come
// from an allowed origin and carry the token. Refusals are logged, one line each, without the
// token.
#include <boost/beast/http/message.hpp>
#include <optional>
#include <string>
#include <vector>

namespace agentdesk::browser {

// The names the SDK uses. The token travels in a header for POST and as a WebSocket subprotocol
// ("agentdesk.token.<hex>") beside "agentdesk", since a page cannot set headers there.
constexpr const char* kTokenHeader = "X-Agentdesk-Token";
constexpr const char* kDocumentHeader = "X-Agentdesk-Document";
constexpr const char* kSeenHeader = "X-Agentdesk-Seen";
constexpr const char* kSubprotocol = "agentdesk";
constexpr const char* kTokenSubprotocolPrefix = "agentdesk.token.";

using RequestHeader = boost::beast::http::request_header<>;

class RequestGuard {
 public:
  RequestGuard(std::vector<std::string> allowedOrigins, std::string token);

  void SetPort(uint16_t port);
  const std::string& Token() const { return token_; }
  const std::vector<std::string>& AllowedOrigins() const { return origins_; }

  // Why the request may not go on, or nullopt when it may. Every request is checked for its
  // Host; `needsOrigin` adds an allowed Origin, `needsToken` the token (header or subprotocol).
  std::optional<std::string> Check(const RequestHeader& request, bool needsOrigin,
                                   bool needsToken) const;
  bool OriginAllowed(std::string_view origin) const;

  // One line on standard error about a refused request: what, from where, why.
  static void LogRefusal(const RequestHeader& request, const std::string& reason);

 private:
  std::optional<std::string> TokenOf(const RequestHeader& request) const;

  std::vector<std::string> origins_;
  std::string token_;
  std::string host_;
};

// A header's value for a log line: printable ASCII only, shortened.
std::string LogSafe(std::string_view text);

// A document id the SDK made: 16 to 64 characters of [A-Za-z0-9_-].
bool ValidDocumentId(std::string_view id);

}  // namespace agentdesk::browser
