#pragma once
// What stands behind PageBridge: the listening socket and its I/O thread, the documents by id,
// and the thread that releases the objects of documents that have ended.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "boundary/apartments/mutex.h"
#include "boundary/registration/registry_store.h"
#include "page_bridge.h"
#include "request_guard.h"

namespace agentdesk::browser {

class DocumentSession;

class BridgeServer {
 public:
  BridgeServer(const boundary::RegistryStore& store, BridgeOptions options, std::string token);
  ~BridgeServer();
  BridgeServer(const BridgeServer&) = delete;
  BridgeServer& operator=(const BridgeServer&) = delete;

  // Binds 127.0.0.1 on a port the system chooses and starts the threads.
  bool Listen(std::string& error);
  uint16_t Port() const { return port_; }
  size_t DocumentCount() EXCLUDES(mutex_);
  // Ends every document and waits until their objects are released.
  void CloseAllDocuments() EXCLUDES(mutex_);

  // For the connections, on the I/O thread.
  const RequestGuard& Guard() const { return guard_; }
  // The document of `id`, started when new. nullptr when it has ended or there are too many;
  // `status` and `why` say which.
  std::shared_ptr<DocumentSession> Document(const std::string& id, unsigned& status,
                                            std::string& why) EXCLUDES(mutex_);
  // The document is gone (its WebSocket closed, or the browser let it go): its objects are
  // released on another thread.
  void EndDocument(const std::string& id) EXCLUDES(mutex_);
  // False when the connection must be refused: too many are open.
  bool AddConnection();
  void RemoveConnection();

 private:
  void Accept();
  void ReleaseEnded() EXCLUDES(mutex_);

  boost::asio::io_context io_{1};
  boost::asio::ip::tcp::acceptor acceptor_{io_};
  const boundary::RegistryStore& store_;
  const BridgeOptions options_;
  RequestGuard guard_;
  uint16_t port_ = 0;
  std::thread ioThread_;
  std::atomic<size_t> connections_{0};

  boundary::Mutex mutex_;
  boundary::ConditionVariable released_;
  std::map<std::string, std::shared_ptr<DocumentSession>> documents_ GUARDED_BY(mutex_);
  std::set<std::string> ended_ GUARDED_BY(mutex_);
  std::deque<std::string> endedOrder_ GUARDED_BY(mutex_);
  std::deque<std::shared_ptr<DocumentSession>> ending_ GUARDED_BY(mutex_);
  size_t releasing_ GUARDED_BY(mutex_) = 0;  // ended documents whose objects are not released yet
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::thread releaser_;
};

}  // namespace agentdesk::browser
