/*
 * Sends each HTTP request over a plain socket of its own and lets Beast parse the reply. The
 * client's two request methods turn their arguments into the full request text, choose between the
 * proxy and the named host, and hand both to an Exchange. That resolves, connects, sends and reads
 * in this order, with every socket wait bounded by the deadline in force at that step. Failures,
 * standard exceptions included, come back as a reply with an error text and not as a throw.
 */
#include "platform/http_client.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <cctype>
#include <limits>
#include <optional>
#include <thread>

#include "boundary/apartments/mutex.h"
#include "boundary/files/file_descriptor.h"
#include "platform/http_proxy.h"

namespace platform {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

// Larger headers are refused as a malformed reply (the request did not open).
constexpr uint32_t kHeaderLimit = 64 * 1024;
// 1xx interim replies skipped before the final one.
constexpr int kMaxInterimReplies = 8;

struct Endpoint {
  std::string host;  // as the URL names it
  std::string port = "80";
};

// The host of "host[:port]", "[v6]" keeping its brackets.
std::string HostOf(std::string_view authority) {
  // "[::1]:8080" gives "[::1]". Without the closing bracket the whole text is returned, and
  // ValidHost then refuses it because of the stray '['.
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    return std::string(authority.substr(0, close == std::string_view::npos ? close : close + 1));
  }
  return std::string(authority.substr(0, authority.find(':')));
}

// A name or address a connection can be made to; anything else names no host.
bool ValidHost(std::string_view host) {
  // The brackets come off for the check only. A colon is allowed because an IPv6 address has them;
  // '%', '@', '?' and blanks are not.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  if (host.empty() || host.size() > 253) return false;
  for (char c : host)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_' &&
        c != ':')
      return false;
  return true;
}

// "HTTP://host[:port]/path?query": where to connect and the target from the first '/' on.
struct ParsedUrl {
  Endpoint where;
  std::string authority;  // host[:port] as the URL gives it, for the Host header
  std::string target;
};

ParsedUrl ParseUrl(std::string_view url) {
  ParsedUrl parsed;
  size_t sep = url.find("://");
  if (sep == std::string_view::npos) return parsed;  // names no host
  url.remove_prefix(sep + 3);
  size_t slash = url.find('/');
  parsed.authority = std::string(url.substr(0, slash));
  parsed.target = slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
  parsed.where.host = HostOf(parsed.authority);
  std::string_view rest = std::string_view(parsed.authority).substr(parsed.where.host.size());
  // A lone ':' with nothing after it leaves the default port 80.
  if (rest.size() > 1 && rest.front() == ':') parsed.where.port = std::string(rest.substr(1));
  if (!ValidHost(parsed.where.host)) parsed.where.host.clear();
  return parsed;
}

// Address parsing and getaddrinfo take "::1", not the "[::1]" that a URL or a proxy setting holds.
std::string Unbracketed(const std::string& host) {
  return host.size() > 2 && host.front() == '[' ? host.substr(1, host.size() - 2) : host;
}

// getaddrinfo has no bound of its own: it runs on a thread of its own that is left to finish by
// itself when the connect time is over.
error_code Resolve(const Endpoint& where, Clock::time_point deadline,
                   std::vector<tcp::endpoint>* endpoints) {
  std::string host = Unbracketed(where.host);
  error_code parsed;
  asio::ip::address numeric = asio::ip::make_address(host, parsed);
  // A numeric address needs no lookup and so no thread. The port is checked here because
  // getaddrinfo never sees it; text that is no number turns into 0 and is refused too.
  if (!parsed) {
    unsigned long port = std::strtoul(where.port.c_str(), nullptr, 10);
    if (port == 0 || port > 65535) return asio::error::invalid_argument;
    endpoints->emplace_back(numeric, static_cast<uint16_t>(port));
    return {};
  }
  struct Lookup {
    boundary::Mutex mutex;
    boundary::ConditionVariable done;
    bool finished GUARDED_BY(mutex) = false;
    int code GUARDED_BY(mutex) = 0;
    std::vector<tcp::endpoint> found GUARDED_BY(mutex);
  };
  // Shared between caller and thread, because the detached thread may still be running after the
  // caller has timed out and returned. For the same reason the thread works on its own copies of
  // host and port.
  auto lookup = std::make_shared<Lookup>();
  std::thread([lookup, host, port = where.port] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    int code = getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
    std::vector<tcp::endpoint> found;
    for (addrinfo* entry = list; code == 0 && entry; entry = entry->ai_next) {
      tcp::endpoint endpoint;
      std::memcpy(endpoint.data(), entry->ai_addr, entry->ai_addrlen);
      found.push_back(endpoint);
    }
    if (list) freeaddrinfo(list);
    // Taken only after getaddrinfo has returned; holding it during the lookup would keep the
    // waiting caller from leaving at its deadline.
    boundary::MutexLock lock(lookup->mutex);
    lookup->code = code;
    lookup->found = std::move(found);
    lookup->finished = true;
    lookup->done.NotifyAll();
  }).detach();
  boundary::MutexLock lock(lookup->mutex);
  if (!lookup->done.WaitUntil(lookup->mutex, deadline,
                              [&]() REQUIRES(lookup->mutex) { return lookup->finished; }))
    return asio::error::timed_out;
  if (lookup->code != 0 || lookup->found.empty()) return asio::error::host_not_found;
  *endpoints = std::move(lookup->found);
  return {};
}

// A socket whose every wait ends at one deadline. Beast reads and parses the reply through it
// (a SyncReadStream); Asio's own synchronous operations have no deadline, and its reactor costs a
// request a dozen system calls more than these plain waits.
class DeadlineSocket {
 public:
  void SetDeadline(Clock::time_point deadline) { deadline_ = deadline; }

  // Tries the addresses in order until one accepts. A refused address leads on to the next, but a
  // time-out ends the whole attempt, since all addresses share one deadline. An empty list gives
  // host_not_found.
  error_code Connect(const std::vector<tcp::endpoint>& endpoints) {
    error_code ec = asio::error::host_not_found;
    for (const tcp::endpoint& endpoint : endpoints) {
      fd_.Reset(
          socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
      if (!fd_.Valid()) return {errno, boost::system::system_category()};
      if (connect(fd_.Get(), endpoint.data(), static_cast<socklen_t>(endpoint.size())) == 0)
        return {};
      // A non-blocking connect normally reports EINPROGRESS; its outcome is known once the socket
      // turns writable.
      if (errno != EINPROGRESS) {
        ec = {errno, boost::system::system_category()};
        continue;
      }
      short events = 0;
      if ((ec = Wait(POLLOUT, &events))) return ec;
      if (!(events & (POLLERR | POLLHUP))) return {};
      // The fallback keeps the error code from being 0, which callers would take for a successful
      // connection, when the socket reports no error of its own.
      int failure = ECONNREFUSED;
      socklen_t size = sizeof failure;
      getsockopt(fd_.Get(), SOL_SOCKET, SO_ERROR, &failure, &size);
      ec = {failure ? failure : ECONNREFUSED, boost::system::system_category()};
    }
    return ec;
  }

  error_code SendAll(std::string_view bytes) {
    while (!bytes.empty()) {
      // One call may take only part of the bytes, so the loop goes on with the rest. MSG_NOSIGNAL
      // turns a connection closed by the peer into EPIPE; without it SIGPIPE could end the whole
      // process.
      ssize_t sent = send(fd_.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent > 0) {
        bytes.remove_prefix(static_cast<size_t>(sent));
      } else if (errno == EAGAIN || errno == EINTR) {
        if (error_code ec = Wait(POLLOUT)) return ec;
      } else {
        return {errno, boost::system::system_category()};
      }
    }
    return {};
  }

  template <typename MutableBuffers>
  size_t read_some(const MutableBuffers& buffers, error_code& ec) {
    // Only the first buffer with room is filled. A short read is allowed here, as Beast calls
    // again for more.
    asio::mutable_buffer into;
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers);
         ++it)
      if ((into = *it).size() > 0) break;
    ec = {};
    if (into.size() == 0) return 0;
    // Waiting first spares the read that would find nothing yet, as right after the request.
    if ((ec = Wait(POLLIN))) return 0;
    for (;;) {
      ssize_t got = recv(fd_.Get(), into.data(), into.size(), MSG_DONTWAIT);
      if (got > 0) return static_cast<size_t>(got);
      if (got == 0) {
        // Beast needs this very code to tell an orderly close from a failure: a body without a
        // stated length ends properly with it.
        ec = asio::error::eof;
        return 0;
      }
      if (errno != EAGAIN && errno != EINTR) {
        ec = {errno, boost::system::system_category()};
        return 0;
      }
      // Reached when the socket looked readable but had nothing to give, or a signal interrupted
      // the read.
      if ((ec = Wait(POLLIN))) return 0;
    }
  }

  template <typename MutableBuffers>
  size_t read_some(const MutableBuffers& buffers) {
    error_code ec;
    size_t got = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return got;
  }

 private:
  // Returns no error once the socket is ready, which includes an error or hang-up on it; the
  // caller's next socket call, or `happened`, tells which.
  error_code Wait(short events, short* happened = nullptr) {
    for (;;) {
      // Rounded up so that a last 0.3 ms still polls for 1 ms; rounding down would give 0 and
      // report the time-out early.
      auto rest = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now());
      if (rest.count() <= 0) return beast::error::timeout;
      pollfd entry{fd_.Get(), events, 0};
      // The cap keeps the value within poll's int. With two minutes left, poll returns 0 after one
      // minute and the loop works out the rest again.
      int ready = poll(&entry, 1, static_cast<int>(std::min<int64_t>(rest.count(), 60000)));
      if (ready > 0) {
        if (happened) *happened = entry.revents;
        return {};
      }
      if (ready < 0 && errno != EINTR) return {errno, boost::system::system_category()};
    }
  }

  boundary::FileDescriptor fd_;
  Clock::time_point deadline_;
};

// One request on a connection of its own.
class Exchange {
 public:
  Exchange(const HttpBounds& bounds, HttpRead read) : bounds_(bounds), read_(read) {}

  HttpReply Run(const Endpoint& where, const std::string& request) {
    Clock::time_point start = Clock::now();
    Clock::time_point end = start + bounds_.total;
    // Lookup and connecting share this limit, which never lies beyond the total. With the defaults
    // they have 5 s together; if they take 2 s, 13 s remain for sending and reading.
    Clock::time_point connectEnd = std::min(end, start + bounds_.connect);

    std::vector<tcp::endpoint> endpoints;
    if (error_code ec = Resolve(where, connectEnd, &endpoints))
      return NotOpened("cannot resolve " + where.host + ": " + ec.message());
    socket_.SetDeadline(connectEnd);
    if (error_code ec = socket_.Connect(endpoints))
      return NotOpened("cannot connect to " + where.host + ":" + where.port + ": " + ec.message());
    socket_.SetDeadline(end);
    if (error_code ec = socket_.SendAll(request))
      return NotOpened("cannot send the request: " + ec.message());
    return ReadReply();
  }

 private:
  static HttpReply NotOpened(std::string why) {
    HttpReply reply;
    reply.error = std::move(why);
    return reply;
  }

  // Opened means the final status line and every header arrived intact.
  HttpReply ReadReply() {
    // A parser serves one message only, so each interim reply needs a fresh one. Bytes read past a
    // header stay in buffer_, where the next parser starts.
    std::optional<http::response_parser<http::buffer_body>> parser;
    for (int interim = 0;; ++interim) {
      parser.emplace();
      parser->header_limit(kHeaderLimit);
      // Lifts the parser's own body limit, so that maxBody in ReadBody decides and a long body
      // counts as a failed read of an opened reply.
      parser->body_limit(std::numeric_limits<std::uint64_t>::max());
      error_code ec;
      http::read_header(socket_, buffer_, *parser, ec);
      if (ec) return NotOpened("no reply: " + ec.message());
      if (parser->get().result_int() / 100 != 1) break;
      // Eight interim replies are passed over; a ninth ends the exchange.
      if (interim == kMaxInterimReplies) return NotOpened("no final reply");
    }
    HttpReply reply;
    reply.opened = true;
    reply.status = parser->get().result_int();
    if (read_ != HttpRead::kHeaders) ReadBody(*parser, reply);
    return reply;
  }

  void ReadBody(http::response_parser<http::buffer_body>& parser, HttpReply& reply) {
    char chunk[16 * 1024];
    // A reply that carries no body is done already and reads nothing.
    while (!parser.is_done()) {
      parser.get().body().data = chunk;
      parser.get().body().size = sizeof chunk;
      error_code ec;
      http::read_some(socket_, buffer_, parser, ec);
      // This only says that the chunk is full; the next round offers it again.
      if (ec == http::error::need_buffer) ec = {};
      // The parser lowers size to the room left over: 16000 left of 16384 means that 384 bytes
      // arrived.
      std::string_view got(chunk, sizeof chunk - parser.get().body().size);
      if (read_ == HttpRead::kFirstLine) {
        // Looked for before ec is examined, so a connection that breaks after the first line does
        // not count as a failed read.
        if (size_t feed = got.find('\n'); feed != std::string_view::npos) {
          reply.body.append(got.substr(0, feed + 1));
          return;
        }
      }
      // A body of exactly maxBody bytes passes. The chunk that would exceed it is dropped, while
      // what was gathered before stays in the reply.
      if (reply.body.size() + got.size() > bounds_.maxBody) {
        reply.readFailed = true;
        reply.error = "the reply is longer than " + std::to_string(bounds_.maxBody) + " bytes";
        return;
      }
      // Appended before ec is checked, so the caller keeps what arrived ahead of a failure.
      reply.body.append(got);
      if (ec) {
        reply.readFailed = true;
        reply.error = "the reply stopped: " + ec.message();
        return;
      }
    }
  }

  // A reference: the bounds must outlive the Exchange, which holds here because each Exchange is a
  // temporary within one client call.
  const HttpBounds& bounds_;
  HttpRead read_;
  DeadlineSocket socket_;
  beast::flat_buffer buffer_;
};

// Leaves the header block open: callers add their own headers and must finish with an empty line.
// An empty userAgent leaves that header out.
std::string RequestHead(std::string_view method, std::string_view target, std::string_view version,
                        std::string_view authority, const std::string& userAgent) {
  std::string head;
  head.append(method).append(" ").append(target).append(" ").append(version).append("\r\n");
  head.append("Host: ").append(authority).append("\r\n");
  if (!userAgent.empty()) head.append("User-Agent: ").append(userAgent).append("\r\n");
  return head;
}

class BeastHttpClient final : public HttpClient {
 public:
  explicit BeastHttpClient(HttpBounds bounds) : bounds_(bounds) {}

  HttpReply Get(const std::string& url, const std::string& userAgent, HttpRead read) override {
    try {
      // Encoding comes first, so a line break in the URL becomes "%0D%0A" and cannot end the
      // request line early.
      ParsedUrl parsed = ParseUrl(EncodeRequestTarget(url));
      if (parsed.where.host.empty()) return Refused("the URL names no host");
      std::string error;
      std::optional<HttpProxy> proxy = ProxyFor(parsed.where.host, &error);
      // An unusable proxy setting fails the request; it does not fall back to a direct connection.
      if (!error.empty()) return Refused(error);
      std::string target = proxy ? "http://" + parsed.authority + parsed.target : parsed.target;
      std::string request = RequestHead("GET", target, "HTTP/1.1", parsed.authority, userAgent);
      if (proxy && !proxy->authorization.empty())
        request += "Proxy-Authorization: " + proxy->authorization + "\r\n";
      request += "Accept: */*\r\n\r\n";
      Endpoint where = proxy ? Endpoint{proxy->host, proxy->port} : parsed.where;
      return Exchange(bounds_, read).Run(where, request);
    } catch (const std::exception& error) {
      return Refused(error.what());
    }
  }

  HttpReply PostForm(const std::string& host, const std::string& path, const std::string& body,
                     const std::string& userAgent) override {
    try {
      if (host.empty()) return Refused("the URL names no host");
      // "a/b" becomes "/a/b" and an empty path "/", as a request target has to start with a slash.
      std::string target = EncodeRequestTarget(path.empty() || path[0] != '/' ? "/" + path : path);
      std::string encodedHost = EncodeRequestTarget(host);
      std::string error;
      std::optional<HttpProxy> proxy = ProxyFor(encodedHost, &error);
      if (!error.empty()) return Refused(error);
      if (proxy) target = "http://" + encodedHost + target;
      std::string request = RequestHead("POST", target, "HTTP/1.0", encodedHost, userAgent);
      if (proxy && !proxy->authorization.empty())
        request += "Proxy-Authorization: " + proxy->authorization + "\r\n";
      request += "Accept: */*\r\nContent-Type:application/x-www-form-urlencoded\r\n";
      // Counts the bytes of the body, which follows the empty line unchanged.
      request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
      request += body;
      Endpoint where = proxy ? Endpoint{proxy->host, proxy->port} : Endpoint{encodedHost, "80"};
      return Exchange(bounds_, HttpRead::kWhole).Run(where, request);
    } catch (const std::exception& error) {
      return Refused(error.what());
    }
  }

 private:
  static HttpReply Refused(std::string why) {
    HttpReply reply;
    reply.error = std::move(why);
    return reply;
  }

  // Not changed after construction, and each call builds its own Exchange, so concurrent calls
  // share no state that is written here.
  HttpBounds bounds_;
};

}  // namespace

std::unique_ptr<HttpClient> MakeHttpClient(HttpBounds bounds) {
  return std::make_unique<BeastHttpClient>(bounds);
}

std::string EncodeRequestTarget(std::string_view url) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(url.size());
  for (char c : url) {
    // Where char is signed, bytes above 0x7F would be negative, fall below 0x20 and be escaped by
    // mistake.
    auto byte = static_cast<unsigned char>(c);
    if (byte == ' ' || byte == '#' || byte < 0x20 || byte == 0x7F) {
      // '#' (0x23) becomes "%23" and a line feed "%0A". '%' itself passes, so a URL that is
      // already encoded is not encoded twice.
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

// The path keeps its query and is not encoded, which PostForm does itself. Text without "://"
// gives both parts empty; an invalid host empties the host alone.
UrlParts SplitUrl(std::string_view url) {
  ParsedUrl parsed = ParseUrl(url);
  return {parsed.where.host, parsed.target};
}

}  // namespace platform
