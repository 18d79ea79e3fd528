#pragma once
// The TCP listener the CTI server pushes event texts to. One thread accepts connections, watches
// every open one, and hands each read that delivered data, as one text, to the handler.
#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <string_view>
#include <thread>

namespace corvane {

// One accepted connection, newest first in the listener's list.
struct CClientConnection {
  int socket = -1;
  CClientConnection* next = nullptr;
};

class CEventListener {
 public:
  // Called on the listener's thread with the text of one read (valid only during the call).
  using Handler = void (*)(std::string_view text, void* context);
  // Answers whether a connection from this peer may push; others are closed unread.
  using PeerCheck = bool (*)(const sockaddr_in& peer, void* context);

  CEventListener() = default;
  virtual ~CEventListener();
  CEventListener(const CEventListener&) = delete;
  CEventListener& operator=(const CEventListener&) = delete;

  // Listens on every local address at `port` (0: the system chooses) and writes the port bound
  // back into it. False, with `port` unchanged, when the socket cannot be bound or listen.
  bool Start(int32_t& port);
  // Ends the thread and closes every socket; Start may be called again afterwards.
  void Stop();
  void SetHandler(Handler handler, void* context);
  void SetPeerCheck(PeerCheck check, void* context);
  bool IsRunning() const { return m_thread.joinable(); }
  uint16_t Port() const { return m_port; }

 protected:
  // Reads once from a ready connection and hands the data on: recv's result.
  virtual ssize_t ReadConnection(CClientConnection& connection);

 private:
  void Run();
  // False when no descriptor could be had for the waiting connection.
  bool Accept();
  void Remove(CClientConnection*& link);

  int m_socket = -1;
  int m_wake[2] = {-1, -1};
  uint16_t m_port = 0;
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  CClientConnection* m_connections = nullptr;
  Handler m_handler = nullptr;
  void* m_handlerContext = nullptr;
  PeerCheck m_peerCheck = nullptr;
  void* m_peerContext = nullptr;
};

}  // namespace corvane
