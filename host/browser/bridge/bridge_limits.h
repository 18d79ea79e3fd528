#pragma once
// The bounds of everything the bridge takes from pages: sizes, counts and times.
#include <chrono>
#include <cstddef>

namespace agentdesk::browser::limits {

// A POST body or a WebSocket message.
constexpr size_t kMaxMessageBytes = 1 << 20;
constexpr size_t kMaxHeaderBytes = 16 << 10;
constexpr int kMaxJsonDepth = 16;
// Open TCP connections (HTTP and WebSocket together) and live documents.
constexpr size_t kMaxConnections = 128;
constexpr size_t kMaxDocuments = 64;
// Per document: events kept for the replies of synchronous calls, messages waiting for the
// document's WebSocket, and page objects handed to components.
constexpr size_t kMaxQueuedEvents = 4096;
constexpr size_t kMaxQueuedMessages = 8192;
constexpr size_t kMaxPageObjects = 4096;
constexpr size_t kMaxPageObjectNames = 1024;
// Documents that have ended, remembered so that a late call is told so.
constexpr size_t kMaxEndedDocuments = 1024;

using namespace std::chrono_literals;
// Reading a request's header, and an idle keep-alive connection.
constexpr auto kHeaderTimeout = 10s;
constexpr auto kIdleTimeout = 60s;
constexpr auto kWriteTimeout = 30s;
// A WebSocket's handshake, and how long it may stay silent (pings keep a live one busy).
constexpr auto kHandshakeTimeout = 10s;
constexpr auto kWebSocketIdle = 60s;
// A call into a page (a page object's member), and a dialog a person answers.
constexpr auto kPageCallTimeout = 120s;
constexpr auto kDialogTimeout = 3600s;

}  // namespace agentdesk::browser::limits
