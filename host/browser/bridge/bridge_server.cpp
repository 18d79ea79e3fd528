/*
 * Accepts loopback connections on one I/O thread and keeps the live document sessions by id. An
 * ended session moves from documents_ to ending_, where a second thread shuts it down, so whoever
 * ends a document does not wait for its objects. mutex_ guards this state, and released_ signals
 * both new work for the releaser and work it has finished. Listen starts both threads; the
 * destructor takes them down in a fixed order.
 */
#include "bridge_server.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdio>
#include <future>

#include "bridge_limits.h"
#include "document_session.h"
#include "http_connection.h"

namespace agentdesk::browser {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// options_ is declared before guard_, so it copies the options before the origins are moved out of
// the parameter; swapping the two members would leave the copy without origins.
BridgeServer::BridgeServer(const boundary::RegistryStore& store, BridgeOptions options,
                           std::string token)
    : store_(store),
      options_(options),
      guard_(std::move(options.allowedOrigins), std::move(token)) {}

BridgeServer::~BridgeServer() {
  // The acceptor is closed on the I/O thread, where its handlers use it. Without a successful
  // Listen there is no such thread, and waiting for the posted task would never end.
  if (ioThread_.joinable()) {
    std::promise<void> closed;
    net::post(io_, [&] {
      boost::system::error_code ignored;
      acceptor_.close(ignored);
      closed.set_value();
    });
    closed.get_future().wait();
  }
  CloseAllDocuments();
  {
    boundary::MutexLock lock(mutex_);
    // From here Document starts no new session, and the releaser returns once ending_ is empty.
    stopping_ = true;
  }
  released_.NotifyAll();
  if (releaser_.joinable()) releaser_.join();
  // Connections still open are dropped with the I/O context.
  io_.stop();
  if (ioThread_.joinable()) ioThread_.join();
}

bool BridgeServer::Listen(std::string& error) {
  boost::system::error_code ec;
  tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), 0);
  acceptor_.open(endpoint.protocol(), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    error = "the page bridge cannot listen on 127.0.0.1: " + ec.message();
    return false;
  }
  port_ = acceptor_.local_endpoint().port();
  // The guard learns the port before the first connection can be served.
  guard_.SetPort(port_);
  // Queued before the I/O thread starts, since run() returns at once when it has no work.
  Accept();
  ioThread_ = std::thread([this] { io_.run(); });
  releaser_ = std::thread([this] { ReleaseEnded(); });
  return true;
}

void BridgeServer::Accept() {
  acceptor_.async_accept(io_, [this](boost::system::error_code ec, tcp::socket socket) {
    // The second test catches an accept that had already succeeded when the acceptor was closed.
    if (ec == net::error::operation_aborted || !acceptor_.is_open()) return;
    if (!ec) {
      if (AddConnection()) {
        // Answers and events are small writes the page waits for: none may wait for an ACK.
        boost::system::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        std::make_shared<HttpConnection>(std::move(socket), *this)->Start();
      } else {
        std::fputs("agentdesk bridge: refused a connection: too many are open\n", stderr);
      }
    }
    // Armed again after a refused or failed accept too, so neither ends the listening.
    Accept();
  });
}

bool BridgeServer::AddConnection() {
  // Adding before comparing keeps two callers from both taking the last place: with 128 open,
  // fetch_add returns 128, the connection is refused and the count is put back.
  if (connections_.fetch_add(1) < limits::kMaxConnections) return true;
  connections_.fetch_sub(1);
  return false;
}

void BridgeServer::RemoveConnection() {
  connections_.fetch_sub(1);
}

std::shared_ptr<DocumentSession> BridgeServer::Document(const std::string& id, unsigned& status,
                                                        std::string& why) {
  boundary::MutexLock lock(mutex_);
  if (auto found = documents_.find(id); found != documents_.end()) return found->second;
  if (ended_.count(id) || stopping_) {
    status = 410;
    why = "the document has ended";
    return nullptr;
  }
  // Sessions still being released keep their place: 60 live and 4 releasing make 64, and a new one
  // is refused.
  if (documents_.size() + releasing_ >= limits::kMaxDocuments) {
    status = 503;
    why = "too many documents";
    return nullptr;
  }
  std::shared_ptr<DocumentSession> document =
      DocumentSession::Start(store_, id, options_.hostServices, options_.frames);
  documents_.emplace(id, document);
  // A document that never opens its WebSocket ends after a while, as one whose WebSocket closed.
  auto grace = std::make_shared<net::steady_timer>(io_, options_.webSocketGrace);
  // The handler holds the timer, whose destruction would cancel the wait, but only a weak
  // reference to the document, so the wait does not keep an ended one alive.
  grace->async_wait([this, grace, weak = std::weak_ptr(document)](boost::system::error_code ec) {
    std::shared_ptr<DocumentSession> waited = weak.lock();
    if (!ec && waited && !waited->HasWebSocket()) EndDocument(waited->Id());
  });
  return document;
}

// Ending the same id twice is harmless: the second call finds no session to move and adds no
// second entry to endedOrder_.
void BridgeServer::EndDocument(const std::string& id) {
  {
    boundary::MutexLock lock(mutex_);
    // Marked ended even when no request of it came yet, so a late one cannot start it.
    if (ended_.insert(id).second) endedOrder_.push_back(id);
    if (auto found = documents_.find(id); found != documents_.end()) {
      ending_.push_back(std::move(found->second));
      documents_.erase(found);
      // Raised under the same lock as the erase, so the sum in DocumentCount does not dip in
      // between.
      ++releasing_;
    }
    // A call adds at most one id, so dropping the oldest one is enough to keep the bound.
    if (endedOrder_.size() > limits::kMaxEndedDocuments) {
      ended_.erase(endedOrder_.front());
      endedOrder_.pop_front();
    }
  }
  released_.NotifyAll();
}

void BridgeServer::ReleaseEnded() {
  boundary::MutexLock lock(mutex_);
  while (true) {
    released_.Wait(mutex_, [this]() REQUIRES(mutex_) { return stopping_ || !ending_.empty(); });
    // Reached with an empty queue only when stopping, so sessions already queued are still shut
    // down first.
    if (ending_.empty()) return;
    std::shared_ptr<DocumentSession> document = std::move(ending_.front());
    ending_.pop_front();
    // Shutdown and the release of this reference run unlocked, so requests for other documents are
    // not held up; releasing_ falls only afterwards.
    lock.Unlock();
    document->Shutdown();
    document.reset();
    lock.Lock();
    --releasing_;
    released_.NotifyAll();
  }
}

size_t BridgeServer::DocumentCount() {
  boundary::MutexLock lock(mutex_);
  return documents_.size() + releasing_;
}

void BridgeServer::CloseAllDocuments() {
  std::vector<std::string> ids;
  {
    boundary::MutexLock lock(mutex_);
    // The ids are copied because EndDocument takes the mutex itself and erases from this map.
    for (const auto& [id, document] : documents_) ids.push_back(id);
  }
  for (const std::string& id : ids) EndDocument(id);
  boundary::MutexLock lock(mutex_);
  // Without the releaser thread nothing would lower releasing_, and the wait below could last
  // forever.
  if (!releaser_.joinable()) return;
  released_.Wait(mutex_, [this]() REQUIRES(mutex_) { return releasing_ == 0; });
}

}  // namespace agentdesk::browser
