#pragma once
// One document of the hosting browser: a ScriptSession on a page thread of its own, reached by
// the document's synchronous POSTs and its WebSocket.
//
// Synchronous calls: while the page's script is blocked in a POST, everything the page must see
// before that call returns travels as the POST's answer: the call's reply, and calls from
// components into the page (page objects, dialogs), which the page answers with a further POST.
// Every answer carries the document's events raised since the last one the page has seen, so
// that events raised before a reply reach the page's handlers before the call returns. Events
// are numbered per document; the same events also go over the WebSocket, where the SDK drops
// those it has delivered already.
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "boundary/apartments/mutex.h"
#include "boundary/apartments/page_thread.h"
#include "control_frames.h"
#include "host_services.h"
#include "script_session.h"

namespace agentdesk::browser {

class PageObject;

class DocumentSession : public std::enable_shared_from_this<DocumentSession> {
 public:
  using json = nlohmann::ordered_json;
  // Answers a POST with an HTTP status and a JSON body; called once, from any thread.
  using Responder = std::function<void(unsigned status, std::string body)>;
  // Sends one WebSocket message; never blocks.
  using Sender = std::function<void(std::shared_ptr<const std::string> message)>;

  static std::shared_ptr<DocumentSession> Start(
      const boundary::RegistryStore& store, std::string id,
      std::shared_ptr<HostServices> services = {},
      std::shared_ptr<ControlFrameFactory> frames = nullptr);
  ~DocumentSession();
  DocumentSession(const DocumentSession&) = delete;
  DocumentSession& operator=(const DocumentSession&) = delete;

  const std::string& Id() const { return id_; }
  // The browser's services for this document's controls; null when it offers none.
  HostServices* Services() const { return services_.get(); }

  // From the bridge's I/O thread. `seen` is the last event number the page has delivered.
  void FromPost(json body, uint64_t seen, Responder respond) EXCLUDES(mutex_);
  void FromWebSocket(json message) EXCLUDES(mutex_);
  // False when the document has a WebSocket already or has ended. `close` ends it from our side.
  bool AttachWebSocket(Sender send, std::function<void()> close) EXCLUDES(mutex_);
  bool HasWebSocket() EXCLUDES(mutex_);
  // The page is blocked in a synchronous call of its own.
  bool InSyncCall() EXCLUDES(mutex_);

  // Ends the document: its waits end, a waiting POST is answered, every object is released on
  // the page thread and the page thread stops. Blocks while the objects are released.
  void Shutdown() EXCLUDES(mutex_);

  // On the page thread, for the document's page objects and sites.
  // A call into the page; answers {"ok":value} or {"error":{...}} as the page did, or an error of
  // our own when the document ended or no answer came within `bound`.
  json CallPage(json message, std::chrono::milliseconds bound) EXCLUDES(mutex_);
  // Waits until `done` answers true, serving the page's own calls meanwhile; false when `bound`
  // passed or the document ended first.
  bool WaitServing(const std::function<bool()>& done, std::chrono::milliseconds bound)
      EXCLUDES(mutex_);
  // Values between the page's JSON and automation: {"pageObject":n} is a page object.
  boundary::HRESULT ValueFromPage(json value, boundary::Variant* out);
  json ValueToPage(const boundary::Variant& value);

  boundary::IApartment* Apartment() const { return page_.Apartment(); }
  bool OnPageThread() const { return page_.Apartment()->IsApartmentThread(); }

 private:
  struct Job {
    bool sync = false;
    json request;
  };
  struct Down {
    const char* kind;  // "reply" or "incoming"
    std::string body;
    int64_t callId = 0;  // of an incoming call
  };
  struct Outstanding {
    std::string message;
    bool viaWebSocket = false;
    bool resent = false;
    std::optional<json> answer;
  };

  DocumentSession(const boundary::RegistryStore& store, std::string id,
                  std::shared_ptr<HostServices> services);
  void InstallHooks();

  void QueueLocked(Job job) REQUIRES(mutex_);
  void AnswerLocked(const json& answer) REQUIRES(mutex_);
  void DeliverLocked() REQUIRES(mutex_);
  void SendLocked(std::string message) REQUIRES(mutex_);
  void Pump() EXCLUDES(mutex_);
  void Run(Job job) EXCLUDES(mutex_);
  void OnEvent(json event) EXCLUDES(mutex_);
  std::string Extent(const json& request);

  // Page objects in and out (page thread).
  void ObjectsFromPage(json& value);
  void ObjectsToPage(json& value);
  std::string RepliesToPage(std::string reply);

  const std::string id_;
  const std::shared_ptr<HostServices> services_;
  std::shared_ptr<ControlFrameFactory> frames_;
  boundary::PageThread page_;
  ScriptSession session_;

  // Page thread only.
  std::string* replySlot_ = nullptr;
  std::map<int64_t, boundary::ComPtr<PageObject>> pageObjects_;  // by the page's number
  std::map<int64_t, int64_t> pageNumbers_;                       // session id -> page number
  int64_t lastCall_ = 0;

  boundary::Mutex mutex_;
  bool closed_ GUARDED_BY(mutex_) = false;
  std::deque<Job> jobs_ GUARDED_BY(mutex_);
  bool pumpPosted_ GUARDED_BY(mutex_) = false;
  // The synchronous channel: calls the page is blocked in, the POST waiting for an answer, and
  // what waits for the next POST.
  int syncOpen_ GUARDED_BY(mutex_) = 0;
  Responder parked_ GUARDED_BY(mutex_);
  uint64_t parkedSeen_ GUARDED_BY(mutex_) = 0;
  std::deque<Down> down_ GUARDED_BY(mutex_);
  std::map<int64_t, Outstanding> outstanding_ GUARDED_BY(mutex_);
  // Events by number, for the answers of synchronous calls.
  uint64_t lastSeq_ GUARDED_BY(mutex_) = 0;
  std::deque<std::pair<uint64_t, std::string>> events_ GUARDED_BY(mutex_);
  // The WebSocket, and what waits for it.
  Sender send_ GUARDED_BY(mutex_);
  std::function<void()> closeWebSocket_ GUARDED_BY(mutex_);
  bool hadWebSocket_ GUARDED_BY(mutex_) = false;
  std::deque<std::string> backlog_ GUARDED_BY(mutex_);
  bool backlogOverflowLogged_ GUARDED_BY(mutex_) = false;
};

}  // namespace agentdesk::browser
