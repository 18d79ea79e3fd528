#pragma once
// The page protocol: one JSON message a line in, replies and events a line out. Every request runs
// on the session's page thread, in the order it arrived; events of advised objects are written as
// they are raised.
#include <functional>
#include <istream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "boundary/control.h"
#include "boundary/dispatch.h"
#include "boundary/page_thread.h"
#include "boundary/registry_store.h"

namespace agentdesk {

// Receives each message line the session writes, without its line end.
using LineWriter = std::function<void(const std::string& line)>;

// What a host other than standard input and output changes in a session (the browser bridge).
struct SessionHooks {
  // The site of each embedded control; a HostSite when empty.
  std::function<boundary::ComPtr<boundary::ISite>(int64_t objectId)> site;
  // Takes each event message instead of the line writer.
  std::function<void(nlohmann::ordered_json event)> event;
  // Null strings go out as "", as a page's script engine showed them.
  bool nullStringAsEmpty = false;
};

class ScriptSession {
 public:
  ScriptSession(const boundary::RegistryStore& store, LineWriter writer);
  ~ScriptSession();

  // Serves requests from `in` until it ends, then releases every object. Returns the exit code.
  int Serve(std::istream& in);

  // Handles one request line; runs on the page thread. Public for the demo and tests.
  void HandleLine(const std::string& line);
  // HandleLine on `page`'s thread, queued behind what is already posted there; returns once the
  // reply is written.
  void HandleLineOn(boundary::PageThread& page, const std::string& line);
  // Writes one message line (thread-safe).
  void Write(const nlohmann::ordered_json& message);
  // Releases every object the session holds; runs on the page thread.
  void ReleaseAll();
  // Set before the first request.
  void SetHooks(SessionHooks hooks) { hooks_ = std::move(hooks); }
  const SessionHooks& Hooks() const { return hooks_; }
  // An event of an advised object: to the event hook, else written as a line.
  void WriteEvent(nlohmann::ordered_json event);

  // The object of a protocol id, or nullptr.
  boundary::IDispatch* Object(int64_t id);
  // The protocol id of `object`, adding it to the session when new.
  int64_t IdOf(boundary::IDispatch* object);

 private:
  struct Entry;
  nlohmann::ordered_json Handle(const nlohmann::ordered_json& request);
  nlohmann::ordered_json Create(const nlohmann::ordered_json& request);
  nlohmann::ordered_json Invoke(const nlohmann::ordered_json& request, uint16_t flags);
  nlohmann::ordered_json Advise(const nlohmann::ordered_json& request, bool advise);
  nlohmann::ordered_json Members(const nlohmann::ordered_json& request);
  nlohmann::ordered_json Release(const nlohmann::ordered_json& request);
  Entry& Find(const nlohmann::ordered_json& request);

  const boundary::RegistryStore& store_;
  LineWriter writer_;
  SessionHooks hooks_;
  std::mutex writeMutex_;
  std::map<int64_t, Entry> objects_;
  int64_t nextId_ = 1;
};

// The page protocol's value forms: JSON string, null, boolean, integer, number, {"object":n}.
boundary::Variant JsonToVariant(const nlohmann::ordered_json& value, ScriptSession& session);
nlohmann::ordered_json VariantToJson(const boundary::Variant& value, ScriptSession& session);

// A readable text for a failure code that has no message of its own.
std::string DescribeCode(boundary::HRESULT code);

}  // namespace agentdesk
