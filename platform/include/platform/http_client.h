#pragma once
// HTTP for the agent control: one new connection per request, byte-exact request
// targets, proxies from the environment, bounded connect and total time, no redirects followed.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// How long a request may take. The defaults are the ones the README states.
struct HttpBounds {
  std::chrono::milliseconds connect{5000};
  std::chrono::milliseconds total{15000};
  // A reply body longer than this is not kept: the read counts as failed.
  size_t maxBody = size_t{1} << 20;
};

// How much of the reply a caller uses, and so how much is read.
enum class HttpRead {
  kWhole,      // the body to its end (at most maxBody)
  kFirstLine,  // the body up to and including its first line feed; the rest is never read
  kHeaders,    // nothing of the body: the transfer ends once the reply's headers have arrived
};

struct HttpReply {
  // The request was sent and the server's final status line and every header arrived intact:
  // what the components call "the request opened". False for an unresolvable or empty host, a
  // refused connection, a connect time-out, a server that never answered, and a reply that
  // stopped or was malformed before its headers ended.
  bool opened = false;
  // Opened, but the body could not be read to its end (closed early, total time over).
  bool readFailed = false;
  long status = 0;
  std::string body;   // what arrived, even when reading failed part way
  std::string error;  // the transport's own text when something failed
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // GET of `url` (taken as the components built it; see EncodeRequestTarget) with this
  // User-Agent.
  virtual HttpReply Get(const std::string& url, const std::string& userAgent,
                        HttpRead read = HttpRead::kWhole) = 0;
  // HTTP/1.0 POST of a form body to port 80 of `host` at `path`, with exactly the headers
  // "Accept: */*" and "Content-Type:application/x-www-form-urlencoded" (and Host and
  // Content-Length, which HTTP needs).
  virtual HttpReply PostForm(const std::string& host, const std::string& path,
                             const std::string& body, const std::string& userAgent) = 0;
};

// The client: a connection of its own per request. Safe to use from several threads.
std::unique_ptr<HttpClient> MakeHttpClient(HttpBounds bounds = {});

// The URL as it goes on the wire: a space becomes %20, and '#' and control bytes (below 0x20,
// and 0x7F) become %XX, which the transport would otherwise drop or refuse. Nothing else changes:
// bytes above 0x7F, '|', '%', '&', '=' and '+' pass as they are.
std::string EncodeRequestTarget(std::string_view url);

// Host and path of an "HTTP://host[:port]/path" URL, as the form POST takes them (the port is
// not used). Empty host when the URL has none.
struct UrlParts {
  std::string host;
  std::string path;
};
UrlParts SplitUrl(std::string_view url);

}  // namespace platform
