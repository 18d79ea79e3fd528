/*
 * Cuts the browser's byte stream into NUL-terminated JSON messages and writes messages out in the
 * same form. A reader thread receives, parses and hands them to the handler until an error, the
 * peer's end or Close stops it. Close shuts the socket down first, which frees a blocked reader or
 * writer, then joins the reader and closes the descriptor.
 */
#include "devtools_pipe.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace agentdesk::browser {
namespace {

// Not a json::exception, so the catch clauses below can tell excess depth from bad syntax.
struct TooDeep {};

}  // namespace

std::optional<nlohmann::json> ParseDevToolsMessage(std::string_view text, std::string& error) {
  try {
    nlohmann::json message =
        nlohmann::json::parse(text, [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
          // The depth is the number of containers around a value: inside 64 it passes, inside 65
          // the parse stops.
          if (depth > kMaxDevToolsMessageDepth) throw TooDeep{};
          return true;
        });
    if (!message.is_object()) {
      error = "a message that is not a JSON object";
      return std::nullopt;
    }
    return message;
  } catch (const TooDeep&) {
    error = "a message nested deeper than " + std::to_string(kMaxDevToolsMessageDepth);
  } catch (const nlohmann::json::exception& failure) {
    error = std::string("a message that is not JSON (") + failure.what() + ")";
  }
  return std::nullopt;
}

DevToolsPipe::DevToolsPipe(int socket, MessageHandler onMessage, EndHandler onEnd)
    : socket_(socket),
      onMessage_(std::move(onMessage)),
      onEnd_(std::move(onEnd)),
      open_(socket >= 0) {
  reader_ = std::thread([this] { Read(); });
}

DevToolsPipe::~DevToolsPipe() {
  Close();
}

bool DevToolsPipe::Send(const nlohmann::json& message) {
  // Invalid UTF-8 is replaced, as dump would otherwise throw. A NUL inside a string is written as
  // an escape, so the byte appended next is the sole terminator.
  std::string text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  text.push_back('\0');
  boundary::MutexLock lock(writeMutex_);
  if (!open_) return false;
  for (size_t sent = 0; sent < text.size();) {
    ssize_t n = ::send(socket_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

void DevToolsPipe::Close() {
  // Only the first Close shuts the socket down: a later one might meet its number reused.
  if (!closing_.exchange(true)) ::shutdown(socket_, SHUT_RDWR);
  // A Close from a message handler runs on the reader thread itself; the join is then left to a
  // later Close.
  if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id()) reader_.join();
  boundary::MutexLock lock(writeMutex_);
  if (open_) ::close(socket_);
  open_ = false;
}

void DevToolsPipe::Read() {
  std::string pending;
  std::string reason;
  char buffer[64 * 1024];
  size_t scanned = 0;  // bytes of `pending` known to hold no NUL
  // A Close from a handler on this thread has closed the socket: it is not read again.
  while (reason.empty() && !closing_) {
    ssize_t got = ::recv(socket_, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      reason = got == 0 ? "the browser closed its DevTools pipe"
                        : std::string("reading the DevTools pipe: ") + std::strerror(errno);
      break;
    }
    pending.append(buffer, static_cast<size_t>(got));
    size_t start = 0;
    for (size_t end; (end = pending.find('\0', scanned)) != std::string::npos;
         start = scanned = end + 1) {
      std::string error;
      std::optional<nlohmann::json> message =
          ParseDevToolsMessage(std::string_view(pending).substr(start, end - start), error);
      if (!message) {
        reason = "the browser sent " + error;
        break;
      }
      if (!closing_) onMessage_(std::move(*message));
    }
    // Keeps the unfinished tail. With "{}", NUL, "{" received, the first message ends at 2, three
    // bytes go, and scanned becomes 1, so the next search starts after the "{" already seen.
    pending.erase(0, start);
    scanned = pending.size();
    if (reason.empty() && pending.size() > kMaxDevToolsMessageBytes)
      reason = "the browser sent a message longer than " +
               std::to_string(kMaxDevToolsMessageBytes >> 20) + " MiB";
  }
  if (!closing_) onEnd_(reason);
}

}  // namespace agentdesk::browser
