#pragma once
// One TCP connection to the bridge: HTTP requests one after another (keep-alive), or the upgrade
// to a document's WebSocket. Each request's header is checked before anything else is read.
//
//   OPTIONS /call       the CORS preflight, for allowed origins only
//   POST /call          one synchronous message of a document (X-Agentdesk-Document)
//   GET /session        the document's WebSocket (?document=<id>)
//   GET /agentdesk.js   the SDK, for pages that include it themselves
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <memory>
#include <optional>
#include <string>

namespace agentdesk::browser {

class BridgeServer;

class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
 public:
  HttpConnection(boost::asio::ip::tcp::socket socket, BridgeServer& server);
  ~HttpConnection();

  void Start() { ReadHeader(); }

 private:
  using Response = boost::beast::http::response<boost::beast::http::string_body>;

  void ReadHeader();
  void OnHeader(boost::beast::error_code ec);
  void OnBody(boost::beast::error_code ec);
  void Preflight();
  void ServeSdk();
  void Alive();
  void UpgradeToWebSocket();
  void Refuse(const std::string& reason);
  void Answer(unsigned status, std::string body);
  void Write(std::shared_ptr<Response> response);

  boost::beast::tcp_stream stream_;
  boost::beast::flat_buffer buffer_;
  BridgeServer& server_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::empty_body>> header_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> body_;
  std::string origin_;
  bool upgraded_ = false;
};

}  // namespace agentdesk::browser
