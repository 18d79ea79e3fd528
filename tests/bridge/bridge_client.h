#pragma once
// A page's side of the bridge, for tests: the synchronous POSTs and the WebSocket the SDK uses,
// over Beast, every read bounded.
#include <sys/socket.h>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>

namespace bridgetest {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using json = nlohmann::ordered_json;

// The token as the bootstrap script hands it to an allowed document.
inline std::string TokenOf(const std::string& bootstrap) {
  std::smatch match;
  std::regex pattern("token: \"([0-9a-f]{32})\"");
  return std::regex_search(bootstrap, match, pattern) ? match[1].str() : "";
}

// Reads and writes on the socket give up after a while instead of hanging a broken test.
inline void Bound(tcp::socket& socket) {
  timeval bound{10, 0};
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
}

inline tcp::socket Connect(net::io_context& io, uint16_t port) {
  tcp::socket socket(io);
  socket.connect({net::ip::make_address_v4("127.0.0.1"), port});
  Bound(socket);
  return socket;
}

struct Reply {
  unsigned status = 0;  // 0: no answer came
  http::response<http::string_body> message;
  json Json() const { return json::parse(message.body(), nullptr, false); }
};

// One request on a connection of its own; the connection closes after the answer.
inline Reply Exchange(uint16_t port, http::request<http::string_body> request) {
  net::io_context io;
  tcp::socket socket = Connect(io, port);
  request.prepare_payload();
  beast::error_code ec;
  http::write(socket, request, ec);
  Reply reply;
  beast::flat_buffer buffer;
  if (!ec) http::read(socket, buffer, reply.message, ec);
  if (!ec) reply.status = reply.message.result_int();
  return reply;
}

// A document as the SDK drives it: a random id, its own keep-alive connection, and the number of
// the last event it has delivered.
class Page {
 public:
  Page(uint16_t port, std::string token, std::string origin, std::string document)
      : port_(port),
        token_(std::move(token)),
        origin_(std::move(origin)),
        document_(std::move(document)),
        socket_(Connect(io_, port)) {}

  const std::string& Document() const { return document_; }
  uint64_t seen = 0;

  http::request<http::string_body> Request(const json& body) const {
    http::request<http::string_body> request(http::verb::post, "/call", 11);
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
    request.set(http::field::origin, origin_);
    request.set(http::field::content_type, "application/json");
    request.set("X-Agentdesk-Token", token_);
    request.set("X-Agentdesk-Document", document_);
    request.set("X-Agentdesk-Seen", std::to_string(seen));
    request.body() = body.dump();
    request.prepare_payload();
    return request;
  }

  // One POST on the page's connection; the answer's events count as delivered.
  Reply Post(const json& body) {
    beast::error_code ec;
    http::write(socket_, Request(body), ec);
    Reply reply;
    if (!ec) http::read(socket_, buffer_, reply.message, ec);
    if (ec) return reply;
    reply.status = reply.message.result_int();
    json answer = reply.Json();
    if (answer.is_object() && answer.contains("events"))
      for (const json& event : answer["events"])
        seen = std::max(seen, event["seq"].get<uint64_t>());
    return reply;
  }

  // A request with the next id; answers the POST's answer ({"events":[..],"reply":{..}} or
  // {"events":[..],"incoming":{..}}).
  json Sync(json request) {
    request["id"] = nextId_++;
    Reply r = Post(request);
    return r.Json();
  }
  // The value of a request that must succeed, or the error it failed with.
  json Value(json request) {
    json answer = Sync(std::move(request));
    const json& reply = answer["reply"];
    return reply.contains("ok") ? reply["ok"] : reply;
  }

 private:
  uint16_t port_;
  std::string token_;
  std::string origin_;
  std::string document_;
  net::io_context io_;
  tcp::socket socket_;
  beast::flat_buffer buffer_;
  int64_t nextId_ = 1;
};

// The upgrade request the SDK's WebSocket sends, for its HTTP status alone: 101 when upgraded.
inline unsigned UpgradeStatus(uint16_t port, const std::string& token, const std::string& origin,
                              const std::string& document, const std::string& host) {
  http::request<http::string_body> request(http::verb::get, "/session?document=" + document, 11);
  request.set(http::field::host, host);
  request.set(http::field::upgrade, "websocket");
  request.set(http::field::connection, "Upgrade");
  request.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
  request.set(http::field::sec_websocket_version, "13");
  if (!origin.empty()) request.set(http::field::origin, origin);
  if (!token.empty())
    request.set(http::field::sec_websocket_protocol, "agentdesk, agentdesk.token." + token);
  net::io_context io;
  tcp::socket socket = Connect(io, port);
  beast::error_code ec;
  http::write(socket, request, ec);
  http::response_parser<http::empty_body> response;
  beast::flat_buffer buffer;
  if (!ec) http::read_header(socket, buffer, response, ec);
  return ec ? 0 : response.get().result_int();
}

// A document's WebSocket, as the SDK opens it.
class Socket {
 public:
  // True when upgraded; the subprotocol the bridge chose is Protocol().
  bool Open(uint16_t port, const std::string& token, const std::string& origin,
            const std::string& document) {
    ws_.emplace(Connect(io_, port));
    ws_->set_option(websocket::stream_base::decorator([&](websocket::request_type& request) {
      request.set(http::field::origin, origin);
      request.set(http::field::sec_websocket_protocol, "agentdesk, agentdesk.token." + token);
    }));
    websocket::response_type response;
    beast::error_code ec;
    ws_->handshake(response, "127.0.0.1:" + std::to_string(port), "/session?document=" + document,
                   ec);
    protocol_ = std::string(response[http::field::sec_websocket_protocol]);
    return !ec;
  }
  const std::string& Protocol() const { return protocol_; }

  void Send(const json& message) { ws_->write(net::buffer(message.dump())); }
  // The next message, or nullopt when none came within the socket's bound or it closed.
  std::optional<json> Receive() {
    beast::flat_buffer buffer;
    beast::error_code ec;
    ws_->read(buffer, ec);
    if (ec) return std::nullopt;
    return json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
  }
  void Close() {
    beast::error_code ec;
    ws_->close(websocket::close_code::normal, ec);
  }

 private:
  net::io_context io_;
  std::optional<websocket::stream<tcp::socket>> ws_;
  std::string protocol_;
};

}  // namespace bridgetest
