/*
 * Serves the files beneath one folder over HTTP, for GET and HEAD. One thread runs the io_context,
 * and each connection is a chain of handlers on it: Accept takes the socket, Read parses a request
 * and has Answer build the response, and the end of the write starts the next Read or drops the
 * connection. The handlers share the set of connections without a lock because they run on that
 * one thread, and Stop posts its closing work there for the same reason. Answer reads files on
 * that thread too, so requests are answered one after another.
 */
#include "sim/web_server.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace sim {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr size_t kMaxHeaderBytes = 8 * 1024;
// Applies to each request read, including the wait for the next one on a kept connection, and anew
// to each response written.
constexpr std::chrono::seconds kIdleBound{10};

struct Type {
  std::string_view extension;
  std::string_view mime;
};
constexpr Type kTypes[] = {
    {".html", "text/html; charset=utf-8"},
    {".htm", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".ico", "image/x-icon"},
    {".txt", "text/plain; charset=utf-8"},
    {".ts", "text/plain; charset=utf-8"},
};

// The match is on the exact ending, so "a.html" does not match ".htm" and "A.HTML" falls through
// to the general type.
std::string_view MimeType(std::string_view path) {
  for (const Type& type : kTypes)
    if (path.ends_with(type.extension)) return type.mime;
  return "application/octet-stream";
}

// The path of a request target, percent-decoded and relative ("a/b.html"); nullopt when it is
// not one. The kernel keeps the result beneath the root; this only refuses what cannot be a name.
std::optional<std::string> RelativePath(std::string_view target) {
  // The query and the fragment are no part of the file's name: "/a%20b.html?x=1" gives "a b.html".
  target = target.substr(0, target.find_first_of("?#"));
  if (!target.starts_with('/')) return std::nullopt;
  std::string path;
  for (size_t i = 1; i < target.size(); ++i) {
    char c = target[i];
    if (c == '%') {
      auto digit = [](char h) -> int {
        if (h >= '0' && h <= '9') return h - '0';
        if (h >= 'a' && h <= 'f') return h - 'a' + 10;
        if (h >= 'A' && h <= 'F') return h - 'A' + 10;
        return -1;
      };
      if (i + 2 >= target.size()) return std::nullopt;
      int high = digit(target[i + 1]);
      int low = digit(target[i + 2]);
      // A decoded zero byte is refused because the path is later passed as a C string, which would
      // end there and name another file.
      if (high < 0 || low < 0 || (high == 0 && low == 0)) return std::nullopt;
      c = static_cast<char>(high * 16 + low);
      i += 2;
    }
    path += c;
  }
  // A target that names a folder gets its index page: "/" gives "index.html" and "/docs/" gives
  // "docs/index.html".
  if (path.empty() || path.ends_with('/')) path += "index.html";
  return path;
}

// Opens `path` beneath the root folder `root`; -1 with errno otherwise.
int OpenBeneath(int root, const std::string& path, int flags) {
  // Zeroed because the kernel refuses a call whose mode is set when no file is to be created.
  open_how how{};
  how.flags = static_cast<uint64_t>(flags) | O_CLOEXEC;
  // A "..", an absolute path or a link that would lead out of the root makes the open fail; links
  // that stay beneath it still work.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(syscall(SYS_openat2, root, path.c_str(), &how, sizeof how));
}

}  // namespace

struct WebServer::State {
  explicit State(WebOptions options) : options(std::move(options)) {}

  WebOptions options;
  asio::io_context io;
  std::optional<tcp::acceptor> acceptor;
  std::thread thread;
  int root = -1;
  uint16_t port = 0;
  // Atomic because it is counted on the io thread and read by callers of RequestCount.
  std::atomic<size_t> requests{0};
  std::set<std::shared_ptr<beast::tcp_stream>> connections;  // on the io thread only

  void Accept();
  void Serve(std::shared_ptr<beast::tcp_stream> stream);
  void Read(std::shared_ptr<beast::tcp_stream> stream);
  http::response<http::string_body> Answer(const http::request<http::empty_body>& request);
  void Log(const std::string& line) {
    if (options.log) options.log(line);
  }
};

void WebServer::State::Accept() {
  acceptor->async_accept([this](beast::error_code error, tcp::socket socket) {
    // A closed acceptor ends the chain here. After any other error the next accept is started, so
    // one failed connection does not stop the server.
    if (error == asio::error::operation_aborted || !acceptor->is_open()) return;
    if (!error) {
      if (connections.size() >= options.maxConnections) {
        beast::error_code ignored;
        socket.close(ignored);  // over the bound: refused unread
      } else {
        auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
        connections.insert(stream);
        Read(stream);
      }
    }
    Accept();
  });
}

void WebServer::State::Read(std::shared_ptr<beast::tcp_stream> stream) {
  // The handler's copies of these pointers keep the buffer, the parser and the stream alive until
  // the read has ended.
  auto buffer = std::make_shared<beast::flat_buffer>(kMaxHeaderBytes);
  auto parser = std::make_shared<http::request_parser<http::empty_body>>();
  parser->header_limit(kMaxHeaderBytes);
  stream->expires_after(kIdleBound);
  http::async_read(
      *stream, *buffer, *parser, [this, stream, buffer, parser](beast::error_code error, size_t) {
        if (error) {
          // A peer that closed, a timeout and a cancelled read get no answer, as nobody is there
          // to be told or the server is ending. What is left, such as a malformed or too long
          // header or a request with a body, gets a 400.
          if (error != http::error::end_of_stream && error != asio::error::operation_aborted &&
              error != beast::error::timeout && error != asio::error::eof) {
            http::response<http::string_body> refusal{http::status::bad_request, 11};
            refusal.set(http::field::connection, "close");
            refusal.body() = "bad request\n";
            refusal.prepare_payload();
            beast::error_code ignored;
            http::write(*stream, refusal, ignored);
          }
          beast::error_code ignored;
          stream->socket().shutdown(tcp::socket::shutdown_both, ignored);
          connections.erase(stream);
          return;
        }
        ++requests;
        // Kept in a shared pointer because async_write refers to the response until its handler
        // has run.
        auto response = std::make_shared<http::response<http::string_body>>(Answer(parser->get()));
        stream->expires_after(kIdleBound);
        http::async_write(*stream, *response,
                          [this, stream, response](beast::error_code error, size_t) {
                            if (error || !response->keep_alive()) {
                              beast::error_code ignored;
                              stream->socket().shutdown(tcp::socket::shutdown_both, ignored);
                              connections.erase(stream);
                              return;
                            }
                            Read(stream);
                          });
      });
}

// Each branch fills in the status and the body, and the common end sets the length and logs, so
// refusals are framed and logged like files.
http::response<http::string_body> WebServer::State::Answer(
    const http::request<http::empty_body>& request) {
  http::response<http::string_body> response{http::status::ok, request.version()};
  response.set(http::field::server, "agentdesk-sim-web");
  response.set(http::field::cache_control, "no-store");
  response.keep_alive(request.keep_alive());
  auto fail = [&](http::status status, const char* text) {
    response.result(status);
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.body() = text;
  };
  std::string target(request.target());
  std::optional<std::string> path = RelativePath(target);
  if (request.method() != http::verb::get && request.method() != http::verb::head) {
    fail(http::status::method_not_allowed, "only GET and HEAD\n");
    response.set(http::field::allow, "GET, HEAD");
  } else if (!path) {
    fail(http::status::bad_request, "not a path\n");
  } else {
    // Without O_NONBLOCK, opening a named pipe that has no writer would block the io thread and
    // with it every connection.
    int fd = OpenBeneath(root, *path, O_RDONLY | O_NONBLOCK);
    struct stat info {};
    // A folder asked for without the final slash is answered with its index page. The path is
    // extended as well, so that MimeType sees ".html".
    if (fd >= 0 && fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
      int index = OpenBeneath(root, *path + "/index.html", O_RDONLY | O_NONBLOCK);
      close(fd);
      fd = index;
      *path += "/index.html";
      // `info` still describes the folder if the second fstat fails; cleared, it is no regular
      // file and gives 404.
      if (fd >= 0 && fstat(fd, &info) != 0) info = {};
    }
    if (fd < 0 || !S_ISREG(info.st_mode)) {
      fail(http::status::not_found, "not found\n");
    } else if (static_cast<size_t>(info.st_size) > options.maxFileBytes) {
      fail(http::status::payload_too_large, "file too large\n");
    } else {
      std::string body(static_cast<size_t>(info.st_size), '\0');
      ssize_t got = pread(fd, body.data(), body.size(), 0);
      // A file that shrank after fstat gives fewer bytes; the body is cut to them so that no zero
      // bytes follow.
      body.resize(got > 0 ? static_cast<size_t>(got) : 0);
      response.set(http::field::content_type, std::string(MimeType(*path)));
      response.body() = std::move(body);
    }
    if (fd >= 0) close(fd);
  }
  response.prepare_payload();
  // Taken before the body is cleared, so that HEAD reports the length GET would send.
  size_t length = response.body().size();
  if (request.method() == http::verb::head) {
    response.body().clear();
    response.content_length(length);
  }
  Log(std::string(request.method_string()) + " " + target + " " +
      std::to_string(response.result_int()) + " " + std::to_string(length));
  return response;
}

WebServer::WebServer(WebOptions options) : state_(std::make_unique<State>(std::move(options))) {}

WebServer::~WebServer() {
  Stop();
}

bool WebServer::Start(std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  State& s = *state_;
  s.root = open(s.options.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (s.root < 0) return fail(s.options.root + ": not a folder that can be read");
  beast::error_code failure;
  asio::ip::address address = asio::ip::make_address(s.options.address, failure);
  if (failure) return fail(s.options.address + ": not an address");
  s.acceptor.emplace(s.io);
  tcp::endpoint endpoint(address, s.options.port);
  s.acceptor->open(endpoint.protocol(), failure);
  // Must come before bind: it lets a restarted server take the port while old connections on it
  // are still being wound up. Each step is skipped once one has failed, so the first error is the
  // one reported.
  if (!failure) s.acceptor->set_option(asio::socket_base::reuse_address(true), failure);
  if (!failure) s.acceptor->bind(endpoint, failure);
  if (!failure) s.acceptor->listen(asio::socket_base::max_listen_connections, failure);
  if (failure)
    return fail(s.options.address + ":" + std::to_string(s.options.port) + ": " +
                failure.message());
  s.port = s.acceptor->local_endpoint().port();
  // Comes before the thread starts, because io.run() returns at once when no work is pending.
  s.Accept();
  s.thread = std::thread([&s] { s.io.run(); });
  return true;
}

void WebServer::Stop() {
  State& s = *state_;
  if (s.thread.joinable()) {
    // The acceptor and the set belong to the io thread, so they are closed there and not from the
    // caller's thread.
    asio::post(s.io, [&s] {
      beast::error_code ignored;
      s.acceptor->close(ignored);
      for (const auto& stream : s.connections) stream->socket().close(ignored);
      s.connections.clear();
      s.io.stop();
    });
    s.thread.join();
  }
  // Closed after the join, since Answer opens files beneath it. Setting -1 lets a second Stop,
  // such as the destructor's, do nothing.
  if (s.root >= 0) close(s.root);
  s.root = -1;
}

uint16_t WebServer::Port() const {
  return state_->port;
}

std::string WebServer::Origin() const {
  return "http://" + state_->options.address + ":" + std::to_string(state_->port);
}

size_t WebServer::RequestCount() const {
  return state_->requests;
}

}  // namespace sim
