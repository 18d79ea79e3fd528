#pragma once
// The page protocol: one JSON message a line in, replies and events a line out. Every request runs
// on the session's page thread, in the order it arrived; events of advised objects are written as
// they are raised.
#include <atomic>
#include <concepts>
#include <cstddef>
#include <functional>
#include <istream>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <type_traits>

#include "boundary/apartments/mutex.h"
#include "boundary/apartments/page_thread.h"
#include "boundary/controls/control.h"
#include "boundary/objects/dispatch.h"
#include "boundary/registration/registry_store.h"

namespace agentdesk {

// Receives each message line the session writes, without its line end. A writer may answer
// whether the line was written: false (its reader went away) ends the session's input.
class LineWriter {
 public:
  template <typename Writer>
  requires std::invocable<Writer&, const std::string&> &&
      (!std::same_as<std::remove_cvref_t<Writer>, LineWriter>)LineWriter(Writer writer)
      : write_(Checked(std::move(writer))) {}

  bool operator()(const std::string& line) const { return write_(line); }

 private:
  template <typename Writer>
  static std::function<bool(const std::string&)> Checked(Writer writer) {
    if constexpr (std::is_void_v<std::invoke_result_t<Writer&, const std::string&>>)
      return [writer = std::move(writer)](const std::string& line) mutable {
        writer(line);
        return true;
      };
    else
      return writer;
  }

  std::function<bool(const std::string&)> write_;
};

// What one session accepts from its page; a message beyond them is refused with an error.
struct SessionLimits {
  size_t messageBytes = 16 << 20;  // one message (one line), without its line end
  int depth = 64;                  // arrays and objects inside one another
  size_t values = 4096;            // values, arrays and objects in one message
  // Serve stops reading while this many requests, or this many bytes of them, wait for the page.
  size_t queuedRequests = 16;
  size_t queuedBytes = 16 << 20;
};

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
  ScriptSession(const boundary::RegistryStore& store, LineWriter writer, SessionLimits limits);
  ~ScriptSession();

  // Serves request lines from `in` until it ends or a line cannot be written, then releases every
  // object. Returns the exit code: 0 at the end of input, 1 when the output was lost. A stream
  // waiting for input cannot be woken, so a lost output ends it at its next line.
  int Serve(std::istream& in);
  // The same from a descriptor, which a lost output ends at once.
  int Serve(int inputFd);

  // Handles one request line; runs on the page thread. Public for the demo and tests.
  void HandleLine(const std::string& line);
  // HandleLine on `page`'s thread, queued behind what is already posted there; returns once the
  // reply is written.
  void HandleLineOn(boundary::PageThread& page, const std::string& line);
  // Writes one message line (thread-safe).
  void Write(const nlohmann::ordered_json& message);
  // Releases every object the session holds; runs on the page thread.
  void ReleaseAll();
  // True once the writer failed: no further request runs and nothing more is written.
  bool OutputLost() const { return outputLost_; }
  // Set before the first request.
  void SetHooks(SessionHooks hooks) { hooks_ = std::move(hooks); }
  const SessionHooks& Hooks() const { return hooks_; }
  // An event of an advised object: to the event hook, else written as a line.
  void WriteEvent(nlohmann::ordered_json event);

  // The object of a protocol id, or nullptr.
  boundary::IDispatch* Object(int64_t id);
  // The protocol id of `object`, adding it to the session when new.
  int64_t IdOf(boundary::IDispatch* object);

  const SessionLimits& Limits() const { return limits_; }

 private:
  struct Entry;
  class LineSource;
  class StreamSource;
  class DescriptorSource;

  int ServeFrom(LineSource& source);
  void Enqueue(boundary::PageThread& page, std::function<void()> task, size_t bytes);
  void StopServing();
  nlohmann::ordered_json Parse(const std::string& line) const;
  nlohmann::ordered_json Handle(const nlohmann::ordered_json& request);
  nlohmann::ordered_json Create(const nlohmann::ordered_json& request);
  nlohmann::ordered_json Invoke(const nlohmann::ordered_json& request, uint16_t flags);
  nlohmann::ordered_json Advise(const nlohmann::ordered_json& request, bool advise);
  nlohmann::ordered_json Members(const nlohmann::ordered_json& request);
  nlohmann::ordered_json Release(const nlohmann::ordered_json& request);
  Entry& Find(const nlohmann::ordered_json& request);
  void WriteError(const nlohmann::ordered_json& id, boundary::HRESULT code, std::string message);
  std::string TooLongText() const;

  const boundary::RegistryStore& store_;
  LineWriter writer_ GUARDED_BY(writeMutex_);
  SessionLimits limits_;
  SessionHooks hooks_;
  boundary::Mutex writeMutex_;
  std::atomic<bool> outputLost_{false};
  std::map<int64_t, Entry> objects_;
  int64_t nextId_ = 1;

  // Serve's requests waiting for the page, and the source to wake when the output is lost.
  boundary::Mutex queueMutex_;
  boundary::ConditionVariable queueChanged_;
  size_t queuedRequests_ GUARDED_BY(queueMutex_) = 0;
  size_t queuedBytes_ GUARDED_BY(queueMutex_) = 0;
  LineSource* serving_ GUARDED_BY(queueMutex_) = nullptr;
};

// The page protocol's value forms: JSON string, null, boolean, integer, number, {"object":n}.
boundary::Variant JsonToVariant(const nlohmann::ordered_json& value, ScriptSession& session);
nlohmann::ordered_json VariantToJson(const boundary::Variant& value, ScriptSession& session);

// A readable text for a failure code that has no message of its own.
std::string DescribeCode(boundary::HRESULT code);

}  // namespace agentdesk
