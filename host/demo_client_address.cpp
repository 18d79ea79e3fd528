/*
 * Sends five fixed requests through a session of its own, collects the replies under a lock and
 * picks out the one that answers the address query. That reply decides both the return value and
 * the closing note. The order matters: later requests use the object the first one creates, and
 * the search starts after the last request has returned.
 */
#include "demo_client_address.h"

#include <future>
#include <nlohmann/json.hpp>
#include <vector>

#include "boundary/apartments/mutex.h"
#include "demo_text.h"
#include "script_session.h"

namespace agentdesk {
namespace {

// Must equal the id written in the GetIP request below, as the reply is recognized by it.
constexpr int kGetIPRequest = 103;
constexpr std::string_view kFailurePrefix = "获取IPr失败！错误号：";

}  // namespace

std::optional<std::string> DemoClientAddress(const boundary::RegistryStore& store,
                                             boundary::PageThread& page,
                                             const std::function<void(const std::string&)>& show) {
  // The lines with their lock, so that the lock can be named as their guard.
  struct {
    boundary::Mutex mutex;
    std::vector<std::string> lines GUARDED_BY(mutex);
  } replies;
  ScriptSession session(store, [&](const std::string& line) {
    {
      boundary::MutexLock lock(replies.mutex);
      replies.lines.push_back(line);
    }
    show("<- " + Shortened(line));
  });
  auto request = [&](const std::string& line) {
    show("-> " + line);
    session.HandleLineOn(page, line);
  };

  show("The page asks the terminal client address control for the agent's own address:");
  request(R"({"id":101,"op":"create","class":"PELLUM.PellumCtrl.1"})");
  request(R"({"id":102,"op":"members","object":1})");
  request(R"({"id":103,"op":"call","object":1,"name":"GetIP"})");
  request(R"({"id":104,"op":"call","object":1,"name":"AboutBox"})");
  request(R"({"id":105,"op":"release","object":1})");

  std::optional<std::string> address;
  {
    boundary::MutexLock lock(replies.mutex);
    for (const std::string& line : replies.lines) {
      // With exceptions turned off, a line that is not JSON gives a discarded value, which
      // is_object() then skips.
      nlohmann::json reply = nlohmann::json::parse(line, nullptr, false);
      if (reply.is_object() && reply.value("id", 0) == kGetIPRequest && reply.contains("ok") &&
          reply["ok"].is_string())
        address = reply["ok"].get<std::string>();
    }
  }
  // The order of the tests matters: the last branch takes any remaining text for an address, so
  // empty text and the failure text have to be caught first.
  if (!address)
    show("The control gave no address: it could not be created or called.");
  else if (address->empty())
    show(
        "GetIP gave empty text: a local session, no remote-desktop client. The page logs on with "
        "the workstation's own address.");
  else if (address->starts_with(kFailurePrefix))
    show("GetIP reported that the session query failed (" + *address +
         "). The page logs on with the workstation's own address.");
  else
    show("GetIP gave " + *address +
         ": the agent works through a remote client at that address, which the page hands to "
         "the agent control's logon.");
  return address;
}

}  // namespace agentdesk
