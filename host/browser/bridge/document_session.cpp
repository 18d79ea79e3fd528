/*
 * Carries requests, replies, events and calls between the network side and the page thread.
 * FromPost and FromWebSocket queue jobs under mutex_; Pump takes them on the page thread and Run
 * gets each one's reply. A POST's reply goes through down_ and DeliverLocked into the parked
 * responder, the others through SendLocked. CallPage goes the other way: it notes the call in
 * outstanding_ and waits in WaitServing, which pumps jobs meanwhile, so one request can run inside
 * another. The mutex guards the queues and channels and is not held while a request runs.
 */
#include "document_session.h"

#include <cstdio>
#include <future>

#include "boundary/controls/embedded_browser.h"
#include "bridge_limits.h"
#include "bridge_site.h"
#include "page_message.h"
#include "page_object.h"
#include "protocol_error.h"

namespace agentdesk::browser {

using namespace boundary;
using json = nlohmann::ordered_json;

namespace {

constexpr HRESULT RPC_E_TIMEOUT = MakeCode(0x8001011F);

// Gives one line without indentation, as HandleLine takes it. Invalid UTF-8 is replaced, because
// the library's default handler would throw on it.
std::string Dump(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string Ended() {
  return Dump({{"error", ErrorValue(RPC_E_DISCONNECTED, "the document has ended")}});
}

json Failure(HRESULT code, std::string_view message) {
  return {{"error", ErrorValue(code, message)}};
}

}  // namespace

std::shared_ptr<DocumentSession> DocumentSession::Start(
    const RegistryStore& store, std::string id, std::shared_ptr<HostServices> services,
    std::shared_ptr<ControlFrameFactory> frames) {
  // InstallHooks needs a shared_ptr that already owns the document, since weak_from_this is empty
  // inside the constructor, and it copies frames_ into the site hook. Hence the order: construct,
  // set frames_, install.
  std::shared_ptr<DocumentSession> document(
      new DocumentSession(store, std::move(id), std::move(services)));
  document->frames_ = std::move(frames);
  document->InstallHooks();
  return document;
}

DocumentSession::DocumentSession(const RegistryStore& store, std::string id,
                                 std::shared_ptr<HostServices> services)
    : id_(std::move(id)),
      services_(std::move(services)),
      session_(store, [this](const std::string& line) {
        // Only a request's reply is written as a line here: events go to the event hook.
        if (replySlot_) *replySlot_ = line;
      }) {}

DocumentSession::~DocumentSession() {
  Shutdown();
}

void DocumentSession::InstallHooks() {
  std::weak_ptr<DocumentSession> self = weak_from_this();
  SessionHooks hooks;
  // Sites can outlive the document, so the hook hands them the weak pointer and not `this`.
  hooks.site = [self, frames = frames_](int64_t objectId) -> ComPtr<ISite> {
    return ComPtr<ISite>(MakeObject<BridgeSite>(self, objectId, frames));
  };
  hooks.event = [this](json event) { OnEvent(std::move(event)); };
  hooks.nullStringAsEmpty = true;
  session_.SetHooks(std::move(hooks));
}

void DocumentSession::FromPost(json body, uint64_t seen, Responder respond) {
  boundary::MutexLock lock(mutex_);
  if (closed_) return respond(410, Ended());
  // The document has room for one waiting POST. This check comes before the body is looked at, so
  // a refused request is not queued and leaves the counts alone.
  if (parked_)
    return respond(409, Dump(Failure(E_UNEXPECTED, "a call of this document is waiting already")));
  if (body.contains("op")) {
    // Raised here and lowered in DeliverLocked when a reply leaves. It is a count because the page
    // can make a further synchronous call while it handles a call from a component.
    ++syncOpen_;
    // The page is blocked from now on: calls into it that went over its WebSocket come with
    // this POST's answer too (the SDK runs each call once).
    for (auto& [callId, call] : outstanding_) {
      if (call.viaWebSocket && !call.answer && !call.resent) {
        down_.push_back({"incoming", call.message, callId});
        call.resent = true;
      }
    }
    QueueLocked({true, std::move(body)});
  } else if (body.contains("answer")) {
    AnswerLocked(body);
  } else if (!body.contains("next")) {
    return respond(400, Dump(Failure(E_INVALIDARG, "a POST carries a request, an answer or next")));
  }
  // The job queued above may already be running on the page thread, but its reply needs mutex_ to
  // be delivered, so it finds the POST parked.
  parked_ = std::move(respond);
  parkedSeen_ = seen;
  // Events up to `seen` have reached the page.
  while (!events_.empty() && events_.front().first <= seen) events_.pop_front();
  // Something may have been waiting in down_ before this POST came; it is then answered at once.
  DeliverLocked();
}

void DocumentSession::FromWebSocket(json message) {
  boundary::MutexLock lock(mutex_);
  if (closed_) return;
  if (message.contains("op")) {
    QueueLocked({false, std::move(message)});
  } else if (message.contains("answer")) {
    AnswerLocked(message);
  } else {
    SendLocked(Dump({{"id", nullptr},
                     {"error", ErrorValue(E_INVALIDARG, "a message is a request or an answer")}}));
  }
}

bool DocumentSession::AttachWebSocket(Sender send, std::function<void()> close) {
  boundary::MutexLock lock(mutex_);
  // hadWebSocket_ stays true once set, so a document takes one WebSocket in its life and a second
  // attempt is refused.
  if (closed_ || hadWebSocket_) return false;
  hadWebSocket_ = true;
  send_ = std::move(send);
  closeWebSocket_ = std::move(close);
  // Sent under the lock, so the waiting messages go out before newer ones and in their old order.
  for (std::string& message : backlog_)
    send_(std::make_shared<const std::string>(std::move(message)));
  backlog_.clear();
  return true;
}

bool DocumentSession::HasWebSocket() {
  boundary::MutexLock lock(mutex_);
  return hadWebSocket_;
}

void DocumentSession::Shutdown() {
  std::function<void()> closeWebSocket;
  {
    boundary::MutexLock lock(mutex_);
    // A second call, such as the destructor's after an explicit Shutdown, returns here.
    if (closed_) return;
    closed_ = true;
    jobs_.clear();
    down_.clear();
    // Emptying parked_ while taking it keeps the responder to a single call.
    if (parked_) std::exchange(parked_, nullptr)(410, Ended());
    send_ = nullptr;
    closeWebSocket = std::move(closeWebSocket_);
  }
  // Ends the waits for the page; the objects go after what the page thread is doing now, as a
  // page's objects go when it unloads.
  page_.Apartment()->Wake();
  std::promise<void> released;
  std::future<void> done = released.get_future();
  // The task refers to locals of this function, so the wait below must last until it has run. When
  // posting fails nobody would set the promise, and the wait is skipped.
  HRESULT posted = page_.Apartment()->PostTask([&] {
    session_.ReleaseAll();
    pageObjects_.clear();
    pageNumbers_.clear();
    released.set_value();
  });
  if (Succeeded(posted)) done.wait();
  page_.Stop();
  // Called without mutex_ held, after the page thread has stopped.
  if (closeWebSocket) closeWebSocket();
}

void DocumentSession::QueueLocked(Job job) {
  jobs_.push_back(std::move(job));
  // One posted task serves all jobs queued before it starts, so a burst of requests posts a single
  // Pump.
  if (!pumpPosted_) {
    pumpPosted_ = true;
    page_.Apartment()->PostTask([this] {
      {
        boundary::MutexLock lock(mutex_);
        // Cleared before Pump runs, so that a job arriving while Pump is busy or about to return
        // posts a new task and is not left lying.
        pumpPosted_ = false;
      }
      Pump();
    });
  }
  // A page thread waiting for the page serves the job from its wait.
  page_.Apartment()->Wake();
}

void DocumentSession::AnswerLocked(const json& answer) {
  const json& callId = answer["answer"];
  if (!callId.is_number_integer()) return;
  // CallPage erases its entry when it stops waiting, so an answer after the timeout finds nothing.
  auto found = outstanding_.find(callId.get<int64_t>());
  if (found == outstanding_.end() || found->second.answer) return;  // late or twice: dropped
  found->second.answer = answer;
  page_.Apartment()->Wake();
}

// Answers the parked POST with the first waiting item, if both exist. One POST takes one item; the
// rest wait for the page's next POST.
void DocumentSession::DeliverLocked() {
  // A call the page has answered already (over its WebSocket) is not asked again.
  while (!down_.empty() && down_.front().callId != 0) {
    auto call = outstanding_.find(down_.front().callId);
    // A call whose entry is gone has been given up by CallPage and is skipped like an answered
    // one.
    if (call != outstanding_.end() && !call->second.answer) break;
    down_.pop_front();
  }
  if (!parked_ || down_.empty()) return;
  Down next = std::move(down_.front());
  down_.pop_front();
  // The page's script resumes with this reply, so one blocking call fewer is open.
  if (std::string_view(next.kind) == "reply") --syncOpen_;
  std::string body = "{\"events\":[";
  bool first = true;
  for (const auto& [seq, text] : events_) {
    // With events 4, 5 and 6 kept and parkedSeen_ at 5, the answer carries 6 alone.
    if (seq <= parkedSeen_) continue;
    if (!first) body += ',';
    body += text;
    first = false;
  }
  body += "],\"";
  // The kind becomes the key, giving {"events":[...],"reply":{...}} or the same with "incoming".
  // The parts are JSON text already and are joined without being parsed again.
  body += next.kind;
  body += "\":";
  body += next.body;
  body += '}';
  std::exchange(parked_, nullptr)(200, std::move(body));
}

void DocumentSession::SendLocked(std::string message) {
  if (send_) return send_(std::make_shared<const std::string>(std::move(message)));
  if (hadWebSocket_) return;  // it has closed: the document is ending
  backlog_.push_back(std::move(message));
  // Until a WebSocket attaches the backlog is bounded: one message over the limit pushes out the
  // oldest, and the warning is printed once per document.
  if (backlog_.size() > limits::kMaxQueuedMessages) {
    backlog_.pop_front();
    if (!backlogOverflowLogged_)
      std::fputs("agentdesk bridge: a document without its WebSocket drops its oldest messages\n",
                 stderr);
    backlogOverflowLogged_ = true;
  }
}

// Runs jobs until none is left. It is entered from the posted task and from within WaitServing, so
// it may find the queue already emptied by an inner run.
void DocumentSession::Pump() {
  while (true) {
    Job job;
    {
      // The lock covers the taking of the job alone; Run takes mutex_ itself and may wait long for
      // the page.
      boundary::MutexLock lock(mutex_);
      if (closed_ || jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    Run(std::move(job));
  }
}

void DocumentSession::Run(Job job) {
  std::string reply;
  try {
    // Page objects are swapped for session ids before the session sees the request. A malformed
    // one throws ProtocolError, which becomes the error reply below.
    if (auto args = job.request.find("args"); args != job.request.end() && args->is_array())
      for (json& arg : *args) ObjectsFromPage(arg);
    if (auto value = job.request.find("value"); value != job.request.end()) ObjectsFromPage(*value);
    if (job.request.value("op", "") == "extent") {
      reply = Extent(job.request);
    } else {
      // While this request waits for the page, another job can run inside it. Each has its own
      // slot, and the outer one is put back so that the outer reply does not land in the inner
      // string.
      std::string* outer = std::exchange(replySlot_, &reply);
      session_.HandleLine(Dump(job.request));
      replySlot_ = outer;
    }
  } catch (const ProtocolError& error) {
    reply = Dump({{"id", job.request.value("id", json())},
                  {"error", ErrorValue(error.code, error.message)}});
  }
  if (reply.empty())
    reply = Dump({{"id", job.request.value("id", json())},
                  {"error", ErrorValue(E_UNEXPECTED, "the request had no reply")}});
  // Done before locking, because the number maps belong to the page thread and need no mutex.
  reply = RepliesToPage(std::move(reply));
  boundary::MutexLock lock(mutex_);
  // Shutdown has answered the waiting POST already, so the reply is dropped.
  if (closed_) return;
  if (job.sync) {
    down_.push_back({"reply", std::move(reply)});
    DeliverLocked();
  } else {
    SendLocked(std::move(reply));
  }
}

bool DocumentSession::InSyncCall() {
  boundary::MutexLock lock(mutex_);
  return syncOpen_ > 0;
}

// The size the page lays a control's element out in, in twips: the container's extent.
std::string DocumentSession::Extent(const json& request) {
  constexpr int64_t kMaxTwips = 1 << 24;
  json id = request.value("id", json());
  // A missing or non-integer field reads as -1, which the size check below refuses for width and
  // height. Zero is accepted.
  auto number = [&](const char* key) -> int64_t {
    auto field = request.find(key);
    return field != request.end() && field->is_number_integer() ? field->get<int64_t>() : -1;
  };
  int64_t width = number("width"), height = number("height");
  // The upper bound of 16,777,216 is itself allowed and keeps the casts to int32_t below exact.
  if (width < 0 || height < 0 || width > kMaxTwips || height > kMaxTwips)
    return Dump({{"id", id}, {"error", ErrorValue(E_INVALIDARG, "no size in twips")}});
  IDispatch* object = session_.Object(number("object"));
  ComPtr<IControlExtent> extent = object ? QueryAs<IControlExtent>(object) : nullptr;
  HRESULT hr = extent ? extent->SetExtent(static_cast<int32_t>(width), static_cast<int32_t>(height))
                      : E_NOINTERFACE;
  if (Failed(hr)) return Dump({{"id", id}, {"error", ErrorValue(hr, "the object takes no size")}});
  return Dump({{"id", id}, {"ok", true}});
}

void DocumentSession::OnEvent(json event) {
  if (auto args = event.find("args"); args != event.end() && !pageNumbers_.empty())
    for (json& arg : *args) ObjectsToPage(arg);
  boundary::MutexLock lock(mutex_);
  if (closed_) return;
  // Numbering, storing and sending happen under one lock, so events enter both channels in the
  // order of their numbers.
  event["seq"] = ++lastSeq_;
  std::string text = Dump(event);
  events_.emplace_back(lastSeq_, text);
  // The oldest goes even if no POST has carried it yet; its text was still handed to SendLocked.
  if (events_.size() > limits::kMaxQueuedEvents) events_.pop_front();
  SendLocked(std::move(text));
}

json DocumentSession::CallPage(json message, std::chrono::milliseconds bound) {
  int64_t callId = ++lastCall_;
  {
    boundary::MutexLock lock(mutex_);
    if (closed_) return Failure(RPC_E_DISCONNECTED, "the document has ended");
    json call{{"incoming", callId}};
    call.update(message);
    std::string text = Dump(call);
    // A page blocked in a synchronous call can only take the call with that call's answer.
    bool sync = syncOpen_ > 0;
    // A call sent now over the WebSocket is marked as such, so that FromPost can repeat it if the
    // page blocks before answering.
    outstanding_[callId] = {text, !sync, false, std::nullopt};
    if (sync) {
      down_.push_back({"incoming", std::move(text), callId});
      DeliverLocked();
    } else {
      SendLocked(std::move(text));
    }
  }
  std::optional<json> answer;
  WaitServing(
      [&] {
        boundary::MutexLock lock(mutex_);
        auto found = outstanding_.find(callId);
        if (found == outstanding_.end() || !found->second.answer) return false;
        answer = std::move(found->second.answer);
        return true;
      },
      bound);
  // The lock is held to the end: the entry and any undelivered copy of the call go together, so
  // the page is not asked for an answer nobody awaits.
  boundary::MutexLock lock(mutex_);
  outstanding_.erase(callId);
  std::erase_if(down_, [&](const Down& item) { return item.callId == callId; });
  if (answer) return std::move(*answer);
  if (closed_) return Failure(RPC_E_DISCONNECTED, "the document has ended");
  return Failure(RPC_E_TIMEOUT, "the page did not answer in time");
}

bool DocumentSession::WaitServing(const std::function<bool()>& done,
                                  std::chrono::milliseconds bound) {
  bool finished = false;
  page_.Apartment()->ModalWait(
      [&] {
        // Jobs are served before `done` is asked, so a condition that a job fulfils is seen in the
        // same round.
        Pump();
        finished = done();
        boundary::MutexLock lock(mutex_);
        // A closed document ends the wait too, but `finished` stays false then, which tells the
        // caller that the condition was not met.
        return finished || closed_;
      },
      bound);
  return finished;
}

// Turns a ProtocolError into its code, since the callers work with HRESULTs; `out` is untouched
// when the page object is malformed.
HRESULT DocumentSession::ValueFromPage(json value, Variant* out) {
  try {
    ObjectsFromPage(value);
    *out = JsonToVariant(value, session_);
    return S_OK;
  } catch (const ProtocolError& error) {
    return error.code;
  }
}

json DocumentSession::ValueToPage(const Variant& value) {
  json converted = VariantToJson(value, session_);
  ObjectsToPage(converted);
  return converted;
}

// Rewrites a page object in place as a session object. If the page sends {"pageObject":7} and the
// session knows it as 12, the value becomes {"object":12} and pageNumbers_ maps 12 to 7. Other
// values pass unchanged, and nested ones are not searched.
void DocumentSession::ObjectsFromPage(json& value) {
  if (!value.is_object() || !value.contains("pageObject")) return;
  const json& field = value["pageObject"];
  if (value.size() != 1 || !field.is_number_integer() || field.get<int64_t>() < 1)
    throw ProtocolError{E_INVALIDARG, "a page object is {\"pageObject\":n}"};
  int64_t number = field.get<int64_t>();
  auto found = pageObjects_.find(number);
  // A number seen before gives the same PageObject again, so the limit counts distinct numbers.
  if (found == pageObjects_.end()) {
    if (pageObjects_.size() >= limits::kMaxPageObjects)
      throw ProtocolError{E_OUTOFMEMORY, "too many page objects"};
    found = pageObjects_.emplace(number, MakeObject<PageObject>(weak_from_this(), number)).first;
  }
  int64_t id = session_.IdOf(found->second.Get());
  pageNumbers_[id] = number;
  value = json{{"object", id}};
}

// The way back: {"object":12} becomes {"pageObject":7} when 12 is in pageNumbers_, so the page
// receives its own object. Ids of other objects stay as they are.
void DocumentSession::ObjectsToPage(json& value) {
  if (!value.is_object() || value.size() != 1 || !value.contains("object")) return;
  const json& id = value["object"];
  if (!id.is_number_integer()) return;
  auto found = pageNumbers_.find(id.get<int64_t>());
  if (found != pageNumbers_.end()) value = json{{"pageObject", found->second}};
}

std::string DocumentSession::RepliesToPage(std::string reply) {
  // The text search spares most replies a parse; a hit inside a string merely costs one.
  if (pageNumbers_.empty() || reply.find("\"object\"") == std::string::npos) return reply;
  // Parsing without exceptions yields a discarded value on bad input, which is not an object, so
  // the reply then goes out unchanged.
  json parsed = json::parse(reply, nullptr, false);
  if (!parsed.is_object() || !parsed.contains("ok")) return reply;
  ObjectsToPage(parsed["ok"]);
  return Dump(parsed);
}

}  // namespace agentdesk::browser
