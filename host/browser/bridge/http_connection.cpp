/*
 * Serves one connection, request after request: ReadHeader, OnHeader, for a call also OnBody, then
 * Write, which starts over while the connection is kept alive. Each route has the server's guard
 * check the request before anything is served. A call's body goes to its DocumentSession, whose
 * answer may come much later and from another thread. The pending operation's handler holds the
 * connection by shared_ptr, so it goes when no handler is left.
 */
#include "http_connection.h"

#include <boost/asio/post.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <charconv>
#include <limits>

#include "boundary/values/hresult.h"
#include "bridge_limits.h"
#include "bridge_server.h"
#include "document_session.h"
#include "page_message.h"
#include "request_guard.h"
#include "sdk_script.h"
#include "websocket_connection.h"

namespace agentdesk::browser {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using json = nlohmann::ordered_json;

namespace {

std::string ErrorBody(int32_t code, std::string_view message) {
  return json{{"error", ErrorValue(code, message)}}.dump();
}

std::string_view PathOf(std::string_view target) {
  return target.substr(0, target.find('?'));
}

// "?document=<id>" in a request target.
std::string DocumentParameter(std::string_view target) {
  size_t query = target.find('?');
  if (query == std::string_view::npos) return "";
  std::string_view rest = target.substr(query + 1);
  while (!rest.empty()) {
    std::string_view pair = rest.substr(0, rest.find('&'));
    // The value is taken as it stands, without percent-decoding: "/session?x=1&document=abc" gives
    // "abc". The first match wins.
    if (pair.starts_with("document=")) return std::string(pair.substr(9));
    if (pair.size() == rest.size()) break;
    rest.remove_prefix(pair.size() + 1);
  }
  return "";
}

// Text that is not wholly a number, such as "12x", counts as 0. The page then gets the kept events
// again, which is harmless next to losing some.
uint64_t SeenOf(std::string_view text) {
  uint64_t seen = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seen);
  return error == std::errc() && end == text.data() + text.size() ? seen : 0;
}

}  // namespace

HttpConnection::HttpConnection(net::ip::tcp::socket socket, BridgeServer& server)
    : stream_(std::move(socket)), server_(server) {}

HttpConnection::~HttpConnection() {
  // After an upgrade the socket lives on in the WebSocketConnection, so the connection is not
  // taken off the server's count here.
  if (!upgraded_) server_.RemoveConnection();
}

void HttpConnection::ReadHeader() {
  // A parser serves one message, so each request needs a new one. buffer_ stays, since it may
  // already hold the start of the next request.
  header_.emplace();
  header_->header_limit(limits::kMaxHeaderBytes);
  // The body's length is judged after the header's checks (the body parser has the bound).
  header_->body_limit(std::numeric_limits<uint64_t>::max());
  // Answer prefers body_ to header_, and origin_ decides its CORS headers, so leftovers of the
  // previous request must go first.
  body_.reset();
  origin_.clear();
  stream_.expires_after(limits::kIdleTimeout);
  http::async_read_header(
      stream_, buffer_, *header_,
      [self = shared_from_this()](beast::error_code ec, size_t) { self->OnHeader(ec); });
}

void HttpConnection::OnHeader(beast::error_code ec) {
  if (ec) return;  // closed, idle too long or a header too large: the connection goes
  const auto& request = header_->get();
  // A view into header_'s request, valid until the parser is moved further down.
  std::string_view path = PathOf(request.target());
  http::verb method = request.method();
  if (method == http::verb::options && path == "/call") return Preflight();
  if (method == http::verb::get && path == "/agentdesk.js") return ServeSdk();
  if (method == http::verb::get && path == "/alive") return Alive();
  if (method == http::verb::get && path == "/session" && beast::websocket::is_upgrade(request))
    return UpgradeToWebSocket();
  bool call = method == http::verb::post && path == "/call";
  // Checked before the 404, so a refused sender does not learn which paths exist.
  if (auto why = server_.Guard().Check(request, call, call)) return Refuse(*why);
  if (!call) return Answer(404, ErrorBody(boundary::E_INVALIDARG, "no such endpoint"));
  origin_ = request[http::field::origin];
  if (!ValidDocumentId(request[kDocumentHeader]))
    return Answer(400, ErrorBody(boundary::E_INVALIDARG, "no valid document id"));
  // Catches a declared length before any of the body is read. A chunked body declares none, counts
  // as 0 here and meets the body parser's limit instead.
  if (header_->content_length().value_or(0) > limits::kMaxMessageBytes)
    return Answer(413, ErrorBody(boundary::E_INVALIDARG, "message too long"));
  // The body parser takes over the header already read; header_ is empty from here on, so Refuse,
  // which reads it, can no longer be used.
  body_.emplace(std::move(*header_));
  header_.reset();
  body_->body_limit(limits::kMaxMessageBytes);
  http::async_read(stream_, buffer_, *body_,
                   [self = shared_from_this()](beast::error_code ec, size_t) { self->OnBody(ec); });
}

void HttpConnection::OnBody(beast::error_code ec) {
  if (ec == http::error::body_limit)
    return Answer(413, ErrorBody(boundary::E_INVALIDARG, "message too long"));
  // Nothing further is started, so the last reference goes and the connection closes.
  if (ec) return;
  auto& request = body_->get();
  std::string why;
  std::optional<json> message = ParsePageMessage(request.body(), why);
  if (!message) return Answer(400, ErrorBody(boundary::E_INVALIDARG, why));
  unsigned status = 0;
  std::shared_ptr<DocumentSession> document =
      server_.Document(std::string(request[kDocumentHeader]), status, why);
  if (!document) return Answer(status, ErrorBody(boundary::RPC_E_DISCONNECTED, why));
  // The answer may take as long as the call does.
  stream_.expires_never();
  document->FromPost(std::move(*message), SeenOf(request[kSeenHeader]),
                     [self = shared_from_this()](unsigned status, std::string body) {
                       // The responder may be called from any thread, and the stream may be used
                       // on its own executor alone, so the answer is posted there. Holding `self`
                       // keeps the connection alive while the POST is parked.
                       net::post(self->stream_.get_executor(),
                                 [self, status, body = std::move(body)]() mutable {
                                   self->Answer(status, std::move(body));
                                 });
                     });
}

void HttpConnection::Preflight() {
  const auto& request = header_->get();
  if (auto why = server_.Guard().Check(request, true, false)) return Refuse(*why);
  auto response = std::make_shared<Response>(http::status::no_content, request.version());
  // Names the one asking origin and not "*", hence Vary below, which keeps a cache from giving
  // this answer to another origin.
  response->set(http::field::access_control_allow_origin, request[http::field::origin]);
  response->set(http::field::access_control_allow_methods, "POST");
  response->set(
      http::field::access_control_allow_headers,
      std::string("Content-Type, ") + kTokenHeader + ", " + kDocumentHeader + ", " + kSeenHeader);
  // Long, so that synchronous calls do not pay a preflight each (browsers cap it themselves).
  response->set(http::field::access_control_max_age, "86400");
  if (request["Access-Control-Request-Private-Network"] == "true")
    response->set("Access-Control-Allow-Private-Network", "true");
  response->set(http::field::vary, "Origin");
  // A request with an unread body closes the connection, since the leftover bytes would be read as
  // the next request's header.
  response->keep_alive(request.keep_alive() && header_->is_done());
  Write(std::move(response));
}

void HttpConnection::ServeSdk() {
  const auto& request = header_->get();
  if (auto why = server_.Guard().Check(request, false, false)) return Refuse(*why);
  auto response = std::make_shared<Response>(http::status::ok, request.version());
  response->set(http::field::content_type, "text/javascript; charset=utf-8");
  response->set(http::field::cache_control, "no-cache");
  response->body() = std::string(SdkScript());
  response->keep_alive(request.keep_alive() && header_->is_done());
  response->prepare_payload();
  Write(std::move(response));
}

// A page's probe that the bridge answers: nothing is read or changed, an allowed origin is told
// so with an empty answer on the same connection.
void HttpConnection::Alive() {
  const auto& request = header_->get();
  if (auto why = server_.Guard().Check(request, true, false)) return Refuse(*why);
  auto response = std::make_shared<Response>(http::status::no_content, request.version());
  response->set(http::field::access_control_allow_origin, request[http::field::origin]);
  response->set(http::field::cache_control, "no-store");
  response->set(http::field::vary, "Origin");
  response->keep_alive(request.keep_alive() && header_->is_done());
  Write(std::move(response));
}

void HttpConnection::UpgradeToWebSocket() {
  const auto& request = header_->get();
  // The checks all come before the handshake, so a refusal is still an ordinary HTTP answer.
  if (auto why = server_.Guard().Check(request, true, true)) return Refuse(*why);
  std::string id = DocumentParameter(request.target());
  if (!ValidDocumentId(id))
    return Answer(400, ErrorBody(boundary::E_INVALIDARG, "no valid document id"));
  unsigned status = 0;
  std::string why;
  std::shared_ptr<DocumentSession> document = server_.Document(id, status, why);
  if (!document) return Answer(status, ErrorBody(boundary::RPC_E_DISCONNECTED, why));
  // Set before the stream is moved away; afterwards this object has no usable socket and its
  // destructor must leave the count alone.
  upgraded_ = true;
  std::make_shared<WebSocketConnection>(std::move(stream_), server_, std::move(document))
      ->Accept(header_->release());
}

// Logs the reason but tells the sender only "forbidden". The answer carries no CORS header, so a
// page's script cannot read it. Needs header_ to hold the request still.
void HttpConnection::Refuse(const std::string& reason) {
  const auto& request = header_->get();
  RequestGuard::LogRefusal(request, reason);
  // The body, if any, is never read: the connection closes after the answer.
  auto response = std::make_shared<Response>(http::status::forbidden, request.version());
  response->set(http::field::content_type, "text/plain");
  response->body() = "forbidden\n";
  response->keep_alive(false);
  response->prepare_payload();
  Write(std::move(response));
}

void HttpConnection::Answer(unsigned status, std::string body) {
  bool keepAlive = false;
  // Means HTTP/1.1 in Beast's numbering, for when neither parser is there to ask.
  unsigned version = 11;
  if (body_) {
    // After an oversized body the parser is not done, so the connection closes instead of reading
    // the rest as a new request.
    keepAlive = body_->get().keep_alive() && body_->is_done();
    version = body_->get().version();
  } else if (header_) {
    keepAlive = header_->get().keep_alive() && header_->is_done();
    version = header_->get().version();
  }
  auto response = std::make_shared<Response>(static_cast<http::status>(status), version);
  response->set(http::field::content_type, "application/json");
  response->set(http::field::cache_control, "no-store");
  // origin_ is set for calls that passed the guard, so they can read even their error answers;
  // other answers go without the header.
  if (!origin_.empty() && server_.Guard().OriginAllowed(origin_)) {
    response->set(http::field::access_control_allow_origin, origin_);
    response->set(http::field::vary, "Origin");
  }
  response->body() = std::move(body);
  response->keep_alive(keepAlive);
  response->prepare_payload();
  Write(std::move(response));
}

void HttpConnection::Write(std::shared_ptr<Response> response) {
  stream_.expires_after(limits::kWriteTimeout);
  // The write refers to the response without owning it, so the handler holds the shared_ptr until
  // the write is over.
  http::async_write(stream_, *response,
                    [self = shared_from_this(), response](beast::error_code ec, size_t) {
                      if (ec) return;
                      if (response->keep_alive()) return self->ReadHeader();
                      beast::error_code ignored;
                      // Closing the sending side tells the peer that the answer is complete; the
                      // socket itself closes when this handler releases the connection.
                      self->stream_.socket().shutdown(net::ip::tcp::socket::shutdown_send, ignored);
                    });
}

}  // namespace agentdesk::browser
