/*
 * Turns the raw bytes of an HTTP request into a RecordedRequest and builds the head of a reply.
 * ParseRequest starts again from the first byte on each call, so it can be given a growing buffer
 * until it stops answering kIncomplete. ReadCommandQuery then works on the target that
 * ParseRequest stored, splitting it before it decodes percent escapes. No state is kept between
 * calls; results live in the request passed in.
 */
#include "cti_http.h"

#include <charconv>

namespace sim::cti {
namespace {

// Bounds two things in bytes: what may arrive before the blank line that ends the head, and the
// declared body length.
constexpr size_t kMaxRequest = 1 << 20;

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = Lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

const char* Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

}  // namespace

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

Parse ParseRequest(const std::string& raw, RecordedRequest* request) {
  size_t headEnd = raw.find("\r\n\r\n");
  if (headEnd == std::string::npos)
    return raw.size() > kMaxRequest ? Parse::kBad : Parse::kIncomplete;
  std::string_view head(raw.data(), headEnd);

  size_t lineEnd = head.find("\r\n");
  std::string_view requestLine = head.substr(0, lineEnd);
  size_t first = requestLine.find(' ');
  size_t last = requestLine.rfind(' ');
  // The first and last spaces delimit the target, so it may hold spaces itself: "GET
  // /c?Action=Cancel Hold HTTP/1.1" gives "/c?Action=Cancel Hold". A single space means a part is
  // missing.
  if (first == std::string_view::npos || first == last) return Parse::kBad;
  request->method = std::string(requestLine.substr(0, first));
  request->target = std::string(requestLine.substr(first + 1, last - first - 1));
  request->version = std::string(requestLine.substr(last + 1));

  // An earlier call that ended in kIncomplete may have filled these already.
  request->headers.clear();
  size_t contentLength = 0;
  while (lineEnd != std::string_view::npos) {
    size_t start = lineEnd + 2;
    lineEnd = head.find("\r\n", start);
    std::string_view line =
        head.substr(start, lineEnd == std::string_view::npos ? lineEnd : lineEnd - start);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return Parse::kBad;
    std::string_view name = line.substr(0, colon);
    std::string_view value = Trim(line.substr(colon + 1));
    request->headers.emplace_back(std::string(name), std::string(value));
    if (EqualNoCase(name, "Content-Length")) {
      auto [end, failure] =
          std::from_chars(value.data(), value.data() + value.size(), contentLength);
      if (failure != std::errc() || end != value.data() + value.size()) return Parse::kBad;
    }
  }
  // Refused before waiting for the body, so an oversized one is not collected first.
  if (contentLength > kMaxRequest) return Parse::kBad;
  size_t bodyStart = headEnd + 4;
  // headEnd was found, so raw holds at least bodyStart bytes and the subtraction cannot wrap.
  if (raw.size() - bodyStart < contentLength) return Parse::kIncomplete;
  request->body = raw.substr(bodyStart, contentLength);
  return Parse::kComplete;
}

std::string_view TargetPath(std::string_view target) {
  // A scheme counts only when its "://" comes before the first slash, so a URL inside the query of
  // "/a?u=..." is left alone. An absolute target with no slash after the host yields an empty
  // path.
  if (size_t scheme = target.find("://");
      scheme != std::string_view::npos && scheme < target.find('/')) {
    target.remove_prefix(scheme + 3);
    size_t slash = target.find('/');
    target.remove_prefix(slash == std::string_view::npos ? target.size() : slash);
  }
  return target.substr(0, target.find('?'));
}

std::string_view TargetQuery(std::string_view target) {
  size_t mark = target.find('?');
  return mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
}

std::string DecodePercent(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // One pass, so decoded text is not decoded again: "%2541" becomes "%41".
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

void ReadCommandQuery(RecordedRequest* request) {
  std::string_view query = TargetQuery(request->target);
  constexpr std::string_view kAction = "Action=";
  constexpr std::string_view kIp = "&IP=";
  if (query.substr(0, kAction.size()) != kAction) return;
  query.remove_prefix(kAction.size());
  // The command text is not encoded and may hold "&IP=" itself; the address never does.
  size_t ip = query.rfind(kIp);
  // Cut first and decoded after, so an escaped "%26IP=" stays part of the command.
  request->action = DecodePercent(query.substr(0, ip));
  if (ip == std::string_view::npos) return;
  request->ip = DecodePercent(query.substr(ip + kIp.size()));
  size_t bar = request->ip.find('|');
  request->ipAddress = request->ip.substr(0, bar);
  if (bar == std::string::npos) return;
  std::string_view port = std::string_view(request->ip).substr(bar + 1);
  unsigned value = 0;
  // For "A|8000" ipAddress is "A" and ipPort 8000; a port that is malformed or above 65535 leaves
  // ipPort as it was.
  auto [end, failure] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (failure == std::errc() && end == port.data() + port.size() && value <= 65535)
    request->ipPort = static_cast<uint16_t>(value);
}

std::string ReplyHead(int status, size_t contentLength,
                      const std::vector<std::string>& extraHeaders) {
  std::string head =
      "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) +
      "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(contentLength) +
      "\r\nConnection: close\r\n";
  // Extra headers come without their line ends; the blank line added last closes the head, and the
  // body is not included.
  for (const std::string& line : extraHeaders) head += line + "\r\n";
  return head + "\r\n";
}

}  // namespace sim::cti
