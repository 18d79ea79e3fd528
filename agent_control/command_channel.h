#pragma once
// The control's HTTP traffic with the CTI server: the GET and the form POST with the one reply
// they give, the workstation's address, the query of a command and the action channel that judges
// a command's reply.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "boundary/objects/binding.h"
#include "platform/http_client.h"

namespace corvane {

using boundary::VARIANT_BOOL;

// The User-Agent of the control's GETs: the module's name.
constexpr const char* kUserAgent = "Corvane";
// The User-Agent of the page-variable form POST.
constexpr const char* kPostAgent = "use post";

// The workstation's dotted IPv4 address; nullopt when there is none, or only 127.0.0.1.
std::optional<std::string> GetLocalIP();

// "?Action=" + action + "&IP=" + address, then "|" + port when one is given.
std::string ActionQuery(std::string_view action, std::string_view address,
                        std::optional<int32_t> port = std::nullopt);
// A command's query: the port only when it is positive.
std::string BuildCommandQuery(const std::string& command, const std::string& address, int32_t port);

// The first line of a reply: the bytes before the first line feed, carriage returns removed.
std::string FirstLine(const std::string& body);
// Every line of a reply joined without their line ends.
std::string JoinedLines(const std::string& body);

// What the control reads of a reply.
enum class ReplyText { kFirstLine, kJoinedLines };

// One request's outcome.
struct ServerReply {
  bool opened = false;      // false: the request could not be opened (or the POST not sent)
  bool readFailed = false;  // opened, but the body could not be read; `error` says why
  long status = 0;          // the HTTP status of an opened request
  std::string text;         // the reply's text, when it was opened and read
  std::string error;        // for a POST that was not sent, the text to show
};

// A GET in a new session.
ServerReply HttpGet(platform::HttpClient& http, const std::string& url, ReplyText read);
// The form POST to port 80 of the URL's host, HTTP/1.0, the body as the caller built it; its
// reply's lines joined.
ServerReply MethodPut(platform::HttpClient& http, const std::string& url, const std::string& body);

// A member's failure when a reply's body could not be read: E_FAIL with the transport's text.
template <typename T>
boundary::Result<T> ReadFailure(const ServerReply& reply) {
  return boundary::Result<T>::Fail(boundary::E_FAIL, boundary::FromAnsi(reply.error));
}
// A command's verdict: accepted when its reply opened with a first line of exactly "TRUE".
boundary::Result<VARIANT_BOOL> CommandVerdict(const ServerReply& reply);

// Sends commands to the command module of the server in use.
class CActionChannel {
 public:
  // Sends `command` to `url` (a copy of m_sURL taken under the control's lock) with `port`
  // reported when positive. No address: not accepted, nothing sent. No URL: accepted, nothing sent.
  static boundary::Result<VARIANT_BOOL> Send(platform::HttpClient& http, const std::string& url,
                                             int32_t port, const std::string& command);

  std::string m_sURL;
  int32_t m_nPort = 0;
};

}  // namespace corvane
