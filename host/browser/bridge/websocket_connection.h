#pragma once
// A document's WebSocket: its asynchronous requests and answers in, replies, events and calls
// into the page out. When it closes the document has gone, and so do its objects.
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <deque>
#include <memory>
#include <string>

namespace agentdesk::browser {

class BridgeServer;
class DocumentSession;

class WebSocketConnection : public std::enable_shared_from_this<WebSocketConnection> {
 public:
  WebSocketConnection(boost::beast::tcp_stream stream, BridgeServer& server,
                      std::shared_ptr<DocumentSession> document);
  ~WebSocketConnection();

  void Accept(boost::beast::http::request<boost::beast::http::empty_body> request);

 private:
  void OnAccept(boost::beast::error_code ec);
  void Read();
  void OnRead(boost::beast::error_code ec);
  void Send(std::shared_ptr<const std::string> message);
  void WriteNext();
  void Close();
  void Gone();

  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
  boost::beast::flat_buffer buffer_;
  BridgeServer& server_;
  std::shared_ptr<DocumentSession> document_;
  std::deque<std::shared_ptr<const std::string>> queue_;
  bool attached_ = false;
  bool writing_ = false;
  bool closeWanted_ = false;
  bool closing_ = false;
};

}  // namespace agentdesk::browser
