#include "command_channel.h"

#include "platform/local_address.h"

namespace corvane {

std::optional<std::string> GetLocalIP() {
  std::optional<std::string> address = platform::LocalIPv4Address();
  if (!address || address->empty() || *address == "127.0.0.1") return std::nullopt;
  return address;
}

std::string BuildCommandQuery(const std::string& command, const std::string& address,
                              int32_t port) {
  std::string query = "?Action=" + command + "&IP=" + address;
  if (port > 0) query += "|" + std::to_string(port);
  return query;
}

std::string FirstLine(const std::string& body) {
  std::string line = body.substr(0, body.find('\n'));
  std::erase(line, '\r');
  return line;
}

std::string JoinedLines(const std::string& body) {
  std::string joined = body;
  std::erase(joined, '\r');
  std::erase(joined, '\n');
  return joined;
}

LineReply HttpGetLine(platform::HttpClient& http, const std::string& url) {
  platform::HttpReply reply = http.Get(url, kUserAgent, platform::HttpRead::kFirstLine);
  LineReply result;
  result.opened = reply.opened;
  result.readFailed = reply.readFailed;
  result.status = reply.status;
  result.error = reply.error;
  if (reply.opened && !reply.readFailed) result.line = FirstLine(reply.body);
  return result;
}

TextReply HttpGetText(platform::HttpClient& http, const std::string& url) {
  platform::HttpReply reply = http.Get(url, kUserAgent);
  TextReply result;
  result.readFailed = reply.readFailed;
  result.error = reply.error;
  if (reply.opened && !reply.readFailed) result.text = JoinedLines(reply.body);
  return result;
}

PostReply MethodPut(platform::HttpClient& http, const std::string& url, const std::string& body) {
  platform::UrlParts parts = platform::SplitUrl(url);
  PostReply result;
  if (parts.host.empty()) {
    result.error = "The URL does not name a server.";
    return result;
  }
  platform::HttpReply reply = http.PostForm(parts.host, parts.path, body, kPostAgent);
  result.sent = reply.opened;
  result.readFailed = reply.readFailed;
  result.error = reply.error;
  if (reply.opened && !reply.readFailed) result.reply = JoinedLines(reply.body);
  return result;
}

CActionChannel::Outcome CActionChannel::Send(platform::HttpClient& http, const std::string& url,
                                             int32_t port, const std::string& command) {
  std::optional<std::string> address = GetLocalIP();
  if (!address) return {};
  if (url.empty()) return {true, false, {}};
  LineReply reply = HttpGetLine(http, url + BuildCommandQuery(command, *address, port));
  if (reply.readFailed) return {false, true, reply.error};
  return {reply.opened && reply.line == "TRUE", false, {}};
}

}  // namespace corvane
