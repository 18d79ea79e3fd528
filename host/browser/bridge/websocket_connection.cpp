/*
 * Carries one document's messages over a WebSocket. After the handshake the connection attaches
 * itself to the document, then reads in a loop, passing each parsed message to the session.
 * Outgoing messages arrive through the attached callbacks, are posted to the connection's executor
 * and wait in a queue that is written one at a time. A failed handshake, read or write ends in
 * Gone, which ends the document if this connection was attached to it.
 */
#include "websocket_connection.h"

#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <cstdio>

#include "boundary/values/hresult.h"
#include "bridge_limits.h"
#include "bridge_server.h"
#include "document_session.h"
#include "page_message.h"
#include "request_guard.h"

namespace agentdesk::browser {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;

WebSocketConnection::WebSocketConnection(beast::tcp_stream stream, BridgeServer& server,
                                         std::shared_ptr<DocumentSession> document)
    : ws_(std::move(stream)), server_(server), document_(std::move(document)) {}

WebSocketConnection::~WebSocketConnection() {
  // Each pending operation's handler holds a share of the connection, so this cannot run while one
  // is outstanding.
  server_.RemoveConnection();
}

void WebSocketConnection::Accept(beast::http::request<beast::http::empty_body> request) {
  // The WebSocket keeps its own time: a bounded handshake, and pings while it is quiet.
  beast::get_lowest_layer(ws_).expires_never();
  ws_.set_option(
      websocket::stream_base::timeout{limits::kHandshakeTimeout, limits::kWebSocketIdle, true});
  ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
    // Names only the plain subprotocol in the reply, so the token the page offered beside it is
    // not echoed. A browser fails the connection if the reply names a protocol it did not offer.
    response.set(beast::http::field::sec_websocket_protocol, kSubprotocol);
  }));
  ws_.read_message_max(limits::kMaxMessageBytes);
  ws_.text(true);
  ws_.async_accept(request,
                   [self = shared_from_this()](beast::error_code ec) { self->OnAccept(ec); });
}

void WebSocketConnection::OnAccept(beast::error_code ec) {
  if (ec) return Gone();
  // The connection already holds a share of the document, so callbacks with a strong pointer kept
  // there would form a cycle. Posting to the executor keeps the queue and the flags in one place,
  // whichever thread the document calls from.
  std::weak_ptr<WebSocketConnection> weak = weak_from_this();
  auto executor = ws_.get_executor();
  attached_ = document_->AttachWebSocket(
      [weak, executor](std::shared_ptr<const std::string> message) {
        net::post(executor, [weak, message = std::move(message)] {
          if (auto self = weak.lock()) self->Send(message);
        });
      },
      [weak, executor] {
        net::post(executor, [weak] {
          if (auto self = weak.lock()) self->Close();
        });
      });
  if (!attached_) return Close();  // the document has its WebSocket already
  Read();
}

void WebSocketConnection::Read() {
  ws_.async_read(buffer_,
                 [self = shared_from_this()](beast::error_code ec, size_t) { self->OnRead(ec); });
}

void WebSocketConnection::OnRead(beast::error_code ec) {
  if (ec) return Gone();
  std::string text = beast::buffers_to_string(buffer_.data());
  // Without this the next message would be appended to the one just read.
  buffer_.consume(buffer_.size());
  std::string why;
  if (std::optional<nlohmann::ordered_json> message = ParsePageMessage(text, why)) {
    document_->FromWebSocket(std::move(*message));
  } else {
    // A message that cannot be parsed has no usable id, so the error goes out with a null one and
    // reading continues.
    nlohmann::ordered_json error{{"id", nullptr},
                                 {"error", ErrorValue(boundary::E_INVALIDARG, why)}};
    Send(std::make_shared<const std::string>(error.dump()));
  }
  Read();
}

void WebSocketConnection::Send(std::shared_ptr<const std::string> message) {
  if (closing_ || closeWanted_) return;
  // The message being written still counts, as it leaves the queue only when its write ends.
  if (queue_.size() >= limits::kMaxQueuedMessages) {
    std::fputs("agentdesk bridge: a document does not read its WebSocket; closing it\n", stderr);
    return Close();
  }
  queue_.push_back(std::move(message));
  if (!writing_) WriteNext();
}

void WebSocketConnection::WriteNext() {
  if (queue_.empty()) {
    if (closeWanted_) Close();
    return;
  }
  writing_ = true;
  std::shared_ptr<const std::string> message = queue_.front();
  // The handler's copy of the pointer keeps the text alive until the write has finished.
  ws_.async_write(net::buffer(*message),
                  [self = shared_from_this(), message](beast::error_code ec, size_t) {
                    self->writing_ = false;
                    self->queue_.pop_front();
                    if (ec) return self->Gone();
                    self->WriteNext();
                  });
}

// One write at a time: a close waits for the write in flight.
void WebSocketConnection::Close() {
  if (closing_) return;
  if (writing_) {
    closeWanted_ = true;
    // The first entry is the one being written, and its handler will pop it, so it must stay. With
    // five queued, four are dropped; the handler then empties the queue, and WriteNext sees
    // closeWanted_ and calls Close again.
    queue_.erase(queue_.begin() + 1, queue_.end());
    return;
  }
  closing_ = true;
  queue_.clear();
  ws_.async_close(websocket::close_code::going_away,
                  [self = shared_from_this()](beast::error_code) {});
}

void WebSocketConnection::Gone() {
  // A connection turned away because the document already had a WebSocket must not end that
  // document. Clearing the flag keeps a failed read and a failed write from ending it twice.
  if (attached_) server_.EndDocument(document_->Id());
  attached_ = false;
}

}  // namespace agentdesk::browser
