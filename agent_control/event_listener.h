#pragma once
// The TCP listener the CTI server pushes event texts to. One thread accepts connections, watches
// every open one through epoll, and hands each read that delivered data, as one text, to the
// handler. What peers may hold open is bounded in count and in idle time.
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "boundary/files/file_descriptor.h"

namespace corvane {

struct ListenerLimits {
  // At a limit, a new connection takes the place of the least recently active one (that has
  // nothing unread): the same peer's at the per-peer limit, else the busiest peer's.
  size_t connectionsPerPeer = 64;
  size_t connections = 256;
  // A connection that delivers no byte for this long is closed.
  std::chrono::milliseconds idle = std::chrono::seconds(60);
};

struct CClientConnection;
using ConnectionList = std::list<CClientConnection>;

// One accepted connection. The listener's list keeps them least recently active first.
struct CClientConnection {
  boundary::FileDescriptor socket;                   // non-blocking
  in_addr_t peer = 0;                                // network byte order
  std::chrono::steady_clock::time_point lastActive;  // accepted, or its last byte read
  ConnectionList::iterator position;                 // its own place in the list
};

class CEventListener {
 public:
  // Called on the listener's thread with the text of one read (valid only during the call).
  using Handler = void (*)(std::string_view text, void* context);
  // Answers whether a connection from this peer may push; others are closed unread.
  using PeerCheck = bool (*)(const sockaddr_in& peer, void* context);
  // Answers whether the handler can take another text. While it cannot, the listener neither
  // reads nor accepts (the peers' data waits in the kernel) until Resume is called.
  using Gate = bool (*)(void* context);

  explicit CEventListener(ListenerLimits limits = {});
  virtual ~CEventListener();
  CEventListener(const CEventListener&) = delete;
  CEventListener& operator=(const CEventListener&) = delete;

  // Listens on every local address at `port` (0: the system chooses) and writes the port bound
  // back into it. False when the socket cannot be bound or listen.
  bool Start(int32_t& port);
  // Ends the thread and closes every socket; Start may be called again afterwards.
  void Stop();
  // The three hooks are installed before Start.
  void SetHandler(Handler handler, void* context);
  void SetPeerCheck(PeerCheck check, void* context);
  void SetGate(Gate gate, void* context);
  // From any thread, at any time in the listener's life: the gate may be open again.
  void Resume();
  bool IsRunning() const { return m_thread.joinable(); }
  uint16_t Port() const { return m_port; }

 protected:
  // Reads once from a ready connection and hands the data on: recv's result.
  virtual ssize_t ReadConnection(CClientConnection& connection);

 private:
  using Clock = std::chrono::steady_clock;

  void Run();
  bool GateOpen() { return !m_gate || m_gate(m_gateContext); }
  void Serve(CClientConnection& connection, uint32_t events);
  // False when no descriptor can be had for a waiting connection: accepting pauses.
  bool Accept();
  bool RefuseWithReserve();
  bool MakeRoomFor(in_addr_t peer);
  bool EvictQuietest(in_addr_t peer);
  void Touch(CClientConnection& connection, Clock::time_point now);
  void Close(CClientConnection& connection);
  void CloseIdle(Clock::time_point now);
  int TimeoutMs(Clock::time_point now) const;
  void WatchListeningSocket(bool on);

  const ListenerLimits m_limits;
  boundary::FileDescriptor m_socket;
  boundary::FileDescriptor m_epoll;
  boundary::FileDescriptor m_wake;  // an eventfd, kept for the listener's whole life
  // Held so that a full descriptor table still leaves one to accept and refuse with.
  boundary::FileDescriptor m_reserve;
  uint16_t m_port = 0;
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  ConnectionList m_connections;
  std::unordered_map<in_addr_t, size_t> m_perPeer;
  std::optional<Clock::time_point> m_acceptPausedUntil;
  Handler m_handler = nullptr;
  void* m_handlerContext = nullptr;
  PeerCheck m_peerCheck = nullptr;
  void* m_peerContext = nullptr;
  Gate m_gate = nullptr;
  void* m_gateContext = nullptr;
};

}  // namespace corvane
