#pragma once
// The control's HTTP traffic with the CTI server: the three request primitives, the
// workstation's address, the command query and the action channel that judges a command's reply.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/http_client.h"

namespace corvane {

// The User-Agent of the control's GETs: the module's name.
constexpr const char* kUserAgent = "Corvane";
// The User-Agent of the page-variable form POST.
constexpr const char* kPostAgent = "use post";

// The workstation's dotted IPv4 address; nullopt when there is none, or only 127.0.0.1.
std::optional<std::string> GetLocalIP();

// "?Action=" + command + "&IP=" + address, then "|" + port when port > 0.
std::string BuildCommandQuery(const std::string& command, const std::string& address, int32_t port);

// The first line of a reply: the bytes before the first line feed, carriage returns removed.
std::string FirstLine(const std::string& body);
// Every line of a reply joined without their line ends.
std::string JoinedLines(const std::string& body);

struct LineReply {
  bool opened = false;      // false: the request could not be opened
  bool readFailed = false;  // opened, but the body could not be read; `error` says why
  long status = 0;          // the HTTP status of an opened request
  std::string line;
  std::string error;
};

// A GET in a new session that reads the reply's first line.
LineReply HttpGetLine(platform::HttpClient& http, const std::string& url);

struct TextReply {
  std::optional<std::string> text;  // nullopt when the request failed
  bool readFailed = false;
  std::string error;
};

// A GET in a new session that reads every line of the reply, joined.
TextReply HttpGetText(platform::HttpClient& http, const std::string& url);

struct PostReply {
  bool sent = false;  // false: connecting, opening or sending failed; `error` is the text to show
  bool readFailed = false;
  std::string reply;  // the joined lines of the response
  std::string error;
};

// The form POST to port 80 of the URL's host, HTTP/1.0, the body as the caller built it.
PostReply MethodPut(platform::HttpClient& http, const std::string& url, const std::string& body);

// Sends commands to the command module of the server in use.
class CActionChannel {
 public:
  // The outcome of a command: accepted or not, or a failure while its reply was read.
  struct Outcome {
    bool accepted = false;
    bool readFailed = false;
    std::string error;
  };

  // Sends `command` to `url` (a copy of m_sURL taken under the control's lock) with `port`
  // reported when positive. No address: not accepted, nothing sent. No URL: accepted, nothing sent.
  static Outcome Send(platform::HttpClient& http, const std::string& url, int32_t port,
                      const std::string& command);

  std::string m_sURL;
  int32_t m_nPort = 0;
};

}  // namespace corvane
