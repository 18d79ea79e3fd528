/*
 * Turns a command into a GET and the server's answer into a verdict. Send looks up the
 * workstation's address, appends the query to the URL and passes the reply from HttpGet to
 * CommandVerdict. HttpGet and MethodPut both end in ReplyOf, so their callers test the same flags.
 * The functions keep no state between calls.
 */
#include "command_channel.h"

#include "platform/local_address.h"

namespace corvane {

using boundary::Result;

std::optional<std::string> GetLocalIP() {
  std::optional<std::string> address = platform::LocalIPv4Address();
  if (!address || address->empty() || *address == "127.0.0.1") return std::nullopt;
  return address;
}

std::string ActionQuery(std::string_view action, std::string_view address,
                        std::optional<int32_t> port) {
  std::string query = "?Action=" + std::string(action) + "&IP=" + std::string(address);
  if (port) query += "|" + std::to_string(*port);
  return query;
}

std::string BuildCommandQuery(const std::string& command, const std::string& address,
                              int32_t port) {
  return ActionQuery(command, address, port > 0 ? std::optional(port) : std::nullopt);
}

std::string FirstLine(const std::string& body) {
  // Without a line feed, find gives npos and substr keeps the whole body. "TRUE\r\nmore" becomes
  // "TRUE", which CommandVerdict can match exactly.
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

namespace {

ServerReply ReplyOf(const platform::HttpReply& reply, ReplyText read) {
  ServerReply result{reply.opened, reply.readFailed, reply.status, {}, reply.error};
  // On either failure the text stays empty, so callers must check the flags to tell that from an
  // empty reply.
  if (reply.opened && !reply.readFailed)
    result.text = read == ReplyText::kFirstLine ? FirstLine(reply.body) : JoinedLines(reply.body);
  return result;
}

}  // namespace

ServerReply HttpGet(platform::HttpClient& http, const std::string& url, ReplyText read) {
  return ReplyOf(http.Get(url, kUserAgent,
                          read == ReplyText::kFirstLine ? platform::HttpRead::kFirstLine
                                                        : platform::HttpRead::kWhole),
                 read);
}

ServerReply MethodPut(platform::HttpClient& http, const std::string& url, const std::string& body) {
  platform::UrlParts parts = platform::SplitUrl(url);
  if (parts.host.empty()) {
    ServerReply unsent;
    unsent.error = "The URL does not name a server.";
    return unsent;
  }
  return ReplyOf(http.PostForm(parts.host, parts.path, body, kPostAgent), ReplyText::kJoinedLines);
}

Result<VARIANT_BOOL> CommandVerdict(const ServerReply& reply) {
  // A broken read is a failed result, while a request that never opened is an ordinary
  // VARIANT_FALSE.
  if (reply.readFailed) return ReadFailure<VARIANT_BOOL>(reply);
  return Result<VARIANT_BOOL>::Ok(boundary::ToVariantBool(reply.opened && reply.text == "TRUE"));
}

Result<VARIANT_BOOL> CActionChannel::Send(platform::HttpClient& http, const std::string& url,
                                          int32_t port, const std::string& command) {
  std::optional<std::string> address = GetLocalIP();
  // Tested before the URL, so a missing address gives VARIANT_FALSE even when the URL is empty
  // too.
  if (!address) return Result<VARIANT_BOOL>::Ok(boundary::VARIANT_FALSE);
  if (url.empty()) return Result<VARIANT_BOOL>::Ok(boundary::VARIANT_TRUE);
  return CommandVerdict(
      HttpGet(http, url + BuildCommandQuery(command, *address, port), ReplyText::kFirstLine));
}

}  // namespace corvane
