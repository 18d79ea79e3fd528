/*
 * Turns a stream of newline-ended JSON commands into calls on the browser host and the bridge
 * view, and writes an answer for each. Serve cuts the input into lines, HandleLine parses one and
 * writes its answer, and Run picks the operation by the "op" member. Everything runs on the thread
 * that called Serve, so a command that waits holds up those behind it, and the stop descriptor is
 * not looked at until it has been answered.
 */
#include "automation_channel.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "devtools_pipe.h"

namespace agentdesk::browser {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;

constexpr size_t kMaxCommandBytes = 1 << 20;
constexpr milliseconds kDefaultBound{10000};
constexpr milliseconds kLongestBound{120000};
constexpr milliseconds kPollInterval{25};

// A missing, negative, fractional or non-numeric "timeoutMs" gives the default, and larger values
// are cut to the longest bound: 300000 becomes 120000, while the string "5000" gives 10000.
milliseconds BoundOf(const json& command) {
  auto timeout = command.find("timeoutMs");
  if (timeout == command.end() || !timeout->is_number_unsigned()) return kDefaultBound;
  return std::min(milliseconds(timeout->get<uint64_t>()), kLongestBound);
}

// A member that is missing or not a string reads as "", so the operations cannot tell it from one
// sent empty.
std::string Field(const json& command, const char* name) {
  auto value = command.find(name);
  return value != command.end() && value->is_string() ? value->get<std::string>() : "";
}

// Follows JavaScript's rule: null, false, 0 and "" are false, while arrays and objects are true
// even when empty.
bool Truthy(const json& value) {
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0;
  if (value.is_string()) return !value.get<std::string>().empty();
  return true;
}

}  // namespace

AutomationChannel::AutomationChannel(BrowserHost& host, BridgeView bridge,
                                     std::function<void(const std::string&)> writeLine)
    : host_(host), bridge_(std::move(bridge)), writeLine_(std::move(writeLine)) {}

void AutomationChannel::HandleLine(const std::string& line) {
  std::string error;
  std::optional<json> command = ParseDevToolsMessage(line, error);
  // The id is echoed with whatever JSON type it came in; a line that did not parse has none to
  // give back and is answered with null.
  nlohmann::ordered_json answer{
      {"id", command ? command->value("id", json(nullptr)) : json(nullptr)}};
  if (!command) {
    answer["error"] = "not a command: " + error;
  } else {
    CommandResult result = Run(*command);
    if (result.ok)
      answer["ok"] = std::move(result.value);
    else
      answer["error"] = result.error;
  }
  // Bytes that are not UTF-8 are replaced, as dump would otherwise throw; line feeds inside
  // strings come out escaped, so the answer stays on one line.
  writeLine_(answer.dump(-1, ' ', false, json::error_handler_t::replace));
}

CommandResult AutomationChannel::Run(const json& command) {
  const std::string op = Field(command, "op");
  const std::string frame = Field(command, "frame");
  if (op == "evaluate")
    return host_.Evaluate(frame, Field(command, "expression"), BoundOf(command));
  if (op == "waitFor") return WaitFor(frame, Field(command, "expression"), BoundOf(command));
  if (op == "navigate") return host_.Navigate(Field(command, "url"));
  if (op == "reload") return host_.Reload();
  if (op == "screenshot") return host_.Screenshot(Field(command, "path"));
  if (op == "crash") return host_.CrashRenderer();
  if (op == "removeFrame") return host_.RemoveFrame(frame);
  if (op == "close") return host_.CloseWindow();
  if (op == "dialog")
    return host_.AnswerDialog(command.value("accept", true), Field(command, "text"),
                              BoundOf(command));
  if (op == "documents") return CommandResult::Ok(bridge_.documentCount());
  if (op == "waitDocuments") {
    auto count = command.find("count");
    // A count of -1, 2.0 or "3" is refused, since none of them parses as an unsigned integer.
    if (count == command.end() || !count->is_number_unsigned())
      return CommandResult::Fail("waitDocuments needs a count");
    return WaitDocuments(count->get<size_t>(), BoundOf(command));
  }
  if (op == "closeDocuments") {
    bridge_.closeDocuments();
    return CommandResult::Ok();
  }
  if (op == "bridgePort") return CommandResult::Ok(bridge_.port);
  if (op == "window") return host_.Window(Field(command, "state"));
  if (op == "targets") return host_.Targets();
  return CommandResult::Fail("unknown op \"" + op + "\"");
}

// Evaluates at least once, even with a bound of 0. A failed evaluation is retried like a false
// value, and the last outcome goes into the error text. Each evaluation is given the full bound,
// not the time left, so the whole wait can outlast it.
CommandResult AutomationChannel::WaitFor(const std::string& frame, const std::string& expression,
                                         milliseconds bound) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  CommandResult last = CommandResult::Fail("");
  do {
    last = host_.Evaluate(frame, expression, bound);
    if (last.ok && Truthy(last.value)) return last;
    std::this_thread::sleep_for(kPollInterval);
  } while (std::chrono::steady_clock::now() < deadline);
  return CommandResult::Fail("not true within " + std::to_string(bound.count()) + " ms (" +
                             (last.ok ? "last value " + last.value.dump() : last.error) + ")");
}

// Waits for exactly this count, not for at least it; a count that comes and goes between two polls
// is missed.
CommandResult AutomationChannel::WaitDocuments(size_t count, milliseconds bound) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  size_t documents = bridge_.documentCount();
  while (documents != count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kPollInterval);
    documents = bridge_.documentCount();
  }
  if (documents == count) return CommandResult::Ok(documents);
  return CommandResult::Fail(std::to_string(documents) + " documents after " +
                             std::to_string(bound.count()) + " ms, not " + std::to_string(count));
}

void AutomationChannel::Serve(int input, int stopFd) {
  std::string pending;
  bool overlong = false;  // discarding the rest of a line that is too long
  for (;;) {
    pollfd fds[2] = {{input, POLLIN, 0}, {stopFd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Stopping goes before any waiting input, and leaves the browser open.
    if (fds[1].revents) return;
    if (!fds[0].revents) continue;
    char buffer[64 * 1024];
    ssize_t got = read(input, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // At the end of the input, or on a read error, text without a closing line feed is dropped
    // unanswered.
    if (got <= 0) break;
    pending.append(buffer, static_cast<size_t>(got));
    // One read may bring several lines or a piece of one; what follows the last line feed stays in
    // pending for the next read.
    for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      // This is the tail of a line already answered as too long; its line feed ends the
      // discarding.
      if (overlong) {
        overlong = false;
        continue;
      }
      if (!line.empty()) HandleLine(line);
    }
    // Only the unfinished rest is measured. For a line of 3 MiB, the first overflow writes the
    // error, later ones just clear the buffer, and the line after it is handled normally.
    if (pending.size() > kMaxCommandBytes) {
      if (!overlong)
        writeLine_(json{
            {"id", nullptr},
            {"error", "a command longer than " + std::to_string(kMaxCommandBytes >> 20) + " MiB"}}
                       .dump());
      overlong = true;
      pending.clear();
    }
  }
  host_.Close();
}

}  // namespace agentdesk::browser
