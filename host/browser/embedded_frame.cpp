/*
 * Runs a browser frame in the host page for a control and lets both sides call each other's
 * objects. Calls into the inner page go through FrameCore to a runtime installed once per
 * document. Calls out of it stop the page in a debugger pause, which TakePause queues; the
 * directory's server thread has FrameCore::Serve make the call in the control's apartment, writes
 * the answer into the paused function and resumes the page. Values cross as JSON, objects as
 * numbers. A frame's state belongs to its page thread, the directory's tables to a mutex.
 */
#include "embedded_frame.h"

#include <cmath>
#include <iostream>
#include <vector>

#include "boundary/apartments/apartment.h"
#include "boundary/objects/object.h"
#include "boundary/values/codepage.h"
#include "bridge/bridge_limits.h"
#include "bridge/bridge_token.h"
#include "bridge/document_session.h"

namespace agentdesk::browser {

using namespace boundary;
using json = nlohmann::json;

namespace {

// Bounds the page's housekeeping: placing the frame, enabling the debugger, installing the
// runtime, answering a pause. Scripts get the longer bound below, as they may call back into the
// host while they run.
constexpr auto kPageBound = std::chrono::milliseconds(10000);
constexpr auto kScriptBound = std::chrono::milliseconds(60000);
constexpr size_t kMaxRequestBytes = limits::kMaxMessageBytes;
constexpr size_t kMaxHeldObjects = limits::kMaxPageObjects;
constexpr size_t kMaxNames = limits::kMaxPageObjectNames;
constexpr size_t kMaxDebuggedSessions = 1024;
constexpr int kTwipsPerPixel = 15;
// Has to equal the name of the function in kRuntime that holds the `debugger` statement: TakePause
// knows our pauses by it.
constexpr const char* kPausingFunction = "loaderCall";

// What the inner page gets, once per document, in its own context: the script objects of the
// objects handed to it, and the way in for the frame's calls. Nothing of it is a global.
constexpr const char* kRuntime = R"JS(function (token) {
  "use strict";
  const stringify = JSON.stringify;
  const reply = {v: undefined};
  const proxies = new Map();       // host object number -> its script object
  const numbers = new WeakMap();   // script object -> host object number
  const inner = new Map([[0, globalThis]]);  // number -> an object of this page handed out
  const innerNumbers = new WeakMap([[globalThis, 0]]);
  let nextInner = 1;
  // A function read as a member keeps its object as `this` when called later, as a method.
  const methods = new WeakMap();  // object -> name -> bound function
  function member(target, name) {
    const value = target[name];
    if (typeof value !== "function") return value;
    let named = methods.get(target);
    if (!named) methods.set(target, named = new Map());
    let bound = named.get(name);
    if (!bound || bound.original !== value) {
      const original = value;
      bound = function (...args) { return Reflect.apply(original, target, args); };
      bound.original = original;
      named.set(name, bound);
    }
    return bound;
  }
  // The host serves the request (this) while we are paused, and sets reply.v.
  function loaderCall() { debugger; return reply.v; }
  function encode(value) {
    if (value === undefined) return {u: 1};
    if (value === null) return null;
    switch (typeof value) {
      case "string": case "boolean": return value;
      case "number": return Number.isFinite(value) ? value : null;
      case "bigint": return Number(value);
      case "object": case "function": {
        const n = numbers.get(value);
        if (n !== undefined) return {o: n};
        let k = innerNumbers.get(value);
        if (k === undefined) {
          k = nextInner++;
          innerNumbers.set(value, k);
          inner.set(k, value);
        }
        return {i: k};
      }
      default: return null;
    }
  }
  function decode(value) {
    if (value === null || typeof value !== "object") return value;
    if (typeof value.i === "number") return inner.get(value.i);
    if (typeof value.o === "number") return proxyFor(value.o, value.t);
    return undefined;
  }
  function call(n, kind, name, args) {
    reply.v = undefined;
    let answer;
    try {
      answer = loaderCall.call(stringify({f: token, o: n, k: kind, m: name, a: args.map(encode)}));
    } finally {
      reply.v = undefined;
    }
    if (answer === undefined || answer === null) throw new Error("the control did not answer");
    if (answer.e) {
      const failure = new Error(answer.e.m);
      failure.number = answer.e.c;
      failure.description = answer.e.m;
      throw failure;
    }
    return decode(answer.v);
  }
  // An object with a member table answers its members without regard to case; one without is
  // reached by name, and calling it calls its value.
  function proxyFor(n, table) {
    let proxy = proxies.get(n);
    if (proxy) return proxy;
    const typed = Array.isArray(table);
    const members = new Map();
    for (const [name, kind] of typed ? table : []) {
      const lower = name.toLowerCase();
      const entry = members.get(lower) || {name};
      entry[kind] = true;
      members.set(lower, entry);
    }
    proxy = new Proxy(typed ? Object.create(null) : function () {}, {
      get(target, property) {
        if (typeof property !== "string") return undefined;
        if (!typed) return property === "then" ? undefined : call(n, "get", property, []);
        const entry = members.get(property.toLowerCase());
        if (!entry) return undefined;
        if (entry.call) return (...args) => call(n, "call", entry.name, args);
        return call(n, "get", entry.name, []);
      },
      set(target, property, value) {
        if (typeof property !== "string") return false;
        const entry = typed ? members.get(property.toLowerCase())
                            : {name: property, put: true, putref: true};
        if (!entry || !(entry.put || entry.putref))
          throw new TypeError(String(property) + " cannot be written");
        const object = value !== null && (typeof value === "object" || typeof value === "function");
        call(n, entry.putref && (object || !entry.put) ? "putref" : "put", entry.name, [value]);
        return true;
      },
      has(target, property) {
        return typed && typeof property === "string" && members.has(property.toLowerCase());
      },
      apply(target, self, args) {
        return call(n, "call", "", args);
      },
    });
    proxies.set(n, proxy);
    numbers.set(proxy, n);
    return proxy;
  }
  return {
    callGlobal(name, arg) {
      const fn = globalThis[name];
      if (typeof fn !== "function") throw new TypeError(name + " is not a function");
      return encode(fn.call(globalThis, decode(arg)));
    },
    invoke(k, kind, name, args) {
      const target = inner.get(k);
      if (target === undefined) throw new Error("the object is gone");
      const values = args.map(decode);
      if (kind === "call") {
        if (name === "") return encode(Reflect.apply(target, undefined, values));
        const member = target[name];
        if (typeof member === "function") return encode(Reflect.apply(member, target, values));
        if (member !== undefined && values.length === 0) return encode(member);
        throw new TypeError(name + " is not a function");
      }
      if (kind === "get") return encode(name === "" ? target : member(target, name));
      target[name] = values[values.length - 1];
      return {u: 1};
    },
  };
})JS";

// The method bit is tested first, so a call that carries both the method and the property-get flag
// goes out as "call". What has none of the three tested bits is a "put".
const char* KindOf(uint16_t flags) {
  if (flags & DISPATCH_METHOD) return "call";
  if (flags & DISPATCH_PROPERTYGET) return "get";
  if (flags & DISPATCH_PROPERTYPUTREF) return "putref";
  return "put";
}

// These words become the second item of each pair in the member table that ToInner sends; the
// script proxy sets entry.call, entry.get, entry.put or entry.putref from them.
const char* KindOf(MemberKind kind) {
  switch (kind) {
    case MemberKind::Method: return "call";
    case MemberKind::PropertyGet: return "get";
    case MemberKind::PropertyPut: return "put";
    case MemberKind::PropertyPutRef: return "putref";
  }
  return "call";
}

int32_t Pixels(int32_t twips) {
  // Rounds to the nearest pixel, halves away from zero: 1440 twips give 96, 22 give 1 and 23 give
  // 2.
  return static_cast<int32_t>(std::lround(static_cast<double>(twips) / kTwipsPerPixel));
}

// Only web pages and the blank page: no script address runs in the host page's name.
bool Loadable(const std::string& url) {
  return url.starts_with("http://") || url.starts_with("https://") || url == "about:blank";
}

// A parse of the inner page's request that stops at the bridge's depth.
std::optional<json> ParseRequest(const std::string& text) {
  // The length is checked before parsing, so an oversized request costs no parse.
  if (text.size() > kMaxRequestBytes) return std::nullopt;
  bool tooDeep = false;
  json parsed = json::parse(
      text,
      [&](int depth, json::parse_event_t, json&) {
        if (depth > limits::kMaxJsonDepth) tooDeep = true;
        // Once the depth is exceeded the parser is told to discard what follows, and the flag
        // makes the result nullopt. Malformed text does not throw, because exceptions are switched
        // off; it yields a discarded value, which is not an object.
        return !tooDeep;
      },
      false);
  if (tooDeep || !parsed.is_object()) return std::nullopt;
  return parsed;
}

}  // namespace

// Where the inner page's current document runs, and its copy of the runtime.
struct InnerRuntime {
  // The session and the context together identify a document: after a navigation they no longer
  // match, and Current installs a new copy.
  std::string sessionId;
  int64_t contextId = 0;
  // The browser's handle of the object that kRuntime returned. Functions run with it as `this`,
  // which is how they reach callGlobal and invoke without a global.
  std::string objectId;
  bool ownTarget = false;  // out of process; else in the host page's own renderer
};

// What a frame and the objects it hands out share; everything but the token is the page
// thread's.
class FrameCore : public std::enable_shared_from_this<FrameCore> {
 public:
  // To be made on the page thread, whose apartment is recorded here and later receives the calls
  // from other threads. The directory is held by plain reference and has to outlive the frame.
  FrameCore(FrameDirectory& directory, std::weak_ptr<DocumentSession> document, int64_t objectId)
      : directory_(directory),
        document_(std::move(document)),
        objectId_(objectId),
        token_(MakeToken()),
        name_(kControlFramePrefix + token_),
        apartment_(CurrentApartment()) {}

  const std::string& Token() const { return token_; }
  IApartment* Apartment() const { return apartment_.Get(); }

  HRESULT Navigate(const std::string& url);
  HRESULT Place(int32_t left, int32_t top, int32_t width, int32_t height);
  HRESULT Window(ComPtr<IDispatch>* window);
  HRESULT CallGlobal(std::u16string_view name, const Variant& argument, Variant* result);
  void Close();

  // A call of an object of the inner page (`number` 0: its window) in `runtime`.
  HRESULT InvokeInner(const InnerRuntime& runtime, int64_t number, uint16_t flags,
                      const std::string& name, std::span<const Variant> args, Variant* result,
                      ExcepInfo* excep);
  // A request of the inner page, paused in `sessionId`; the answer as a script value.
  std::string Serve(const std::string& sessionId, const json& request);

 private:
  std::optional<InnerRuntime> Current();
  // The host page waits in a synchronous call: a document in its renderer cannot run now (what
  // we asked of it would wait for that call, which waits for us).
  bool HostBlocked() {
    // Matters for a document that shares the host page's renderer; one in a target of its own can
    // run while the host page waits.
    std::shared_ptr<DocumentSession> document = document_.lock();
    return document && document->InSyncCall();
  }
  DevToolsReply Command(const std::string& method, json params, const std::string& sessionId,
                        std::chrono::milliseconds bound);
  json CallPage(json message);
  HRESULT RunInRuntime(const InnerRuntime& runtime, const char* function, json args, json* value,
                       ExcepInfo* excep);
  json ToInner(const Variant& value);
  HRESULT FromInner(const json& value, const InnerRuntime& runtime, Variant* out);
  json Rect() const {
    return json::array({Pixels(left_), Pixels(top_), Pixels(width_), Pixels(height_)});
  }

  FrameDirectory& directory_;
  const std::weak_ptr<DocumentSession> document_;
  const int64_t objectId_;
  const std::string token_;
  const std::string name_;
  const ComPtr<IApartment> apartment_;

  // Becomes true with the first Navigate that succeeds. Until then there is no frame in the page
  // to move, remove or look up.
  bool shown_ = false;
  bool closed_ = false;
  // In twips, as the control gives them; Rect converts them for the page.
  int32_t left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  // Looked up once by the frame's name and then kept, since the name is needed just to find the
  // frame the first time.
  std::string frameId_;
  std::vector<InnerRuntime> runtimes_;  // the documents' copies, newest last
  // Objects handed to the inner page, by number. The references last until Close, because the page
  // may use a number at a later time.
  std::map<int64_t, ComPtr<IDispatch>> held_;
  // Keyed by the IUnknown identity, so an object handed out twice keeps its number and its script
  // proxy. The bare pointers stay valid as long as held_ owns the objects.
  std::map<IUnknown*, int64_t> heldNumbers_;
  int64_t nextHeld_ = 1;
};

namespace {

// An object of the inner page handed to the host (its window first): calls by name reach it in
// the document it came from; once that document has gone, they fail.
class InnerObject final : public ComObject<IDispatch> {
 public:
  InnerObject(std::weak_ptr<FrameCore> core, InnerRuntime runtime, int64_t number)
      : core_(std::move(core)), runtime_(std::move(runtime)), number_(number) {}

  // True when the object comes from this frame and from the document with that runtime handle,
  // which is when its number means something to that runtime.
  bool Holds(const FrameCore* core, const std::string& objectId) const {
    std::shared_ptr<FrameCore> alive = core_.lock();
    return alive.get() == core && runtime_.objectId == objectId;
  }
  int64_t Number() const { return number_; }

  HRESULT GetIDsOfNames(std::u16string_view name, DISPID* id) override {
    if (!id) return E_POINTER;
    // The empty name is the default member, identifier 0; Invoke passes it on as "", which the
    // page's runtime takes as the object itself.
    if (name.empty()) {
      *id = 0;
      return S_OK;
    }
    boundary::MutexLock lock(mutex_);
    // Names get identifiers in the order they are first asked for, without consulting the page:
    // "show" gets 1, "hide" 2, and "show" again 1. Whether the object has such a member shows at
    // Invoke. The comparison is case-sensitive, as script names are.
    for (size_t i = 0; i < names_.size(); ++i) {
      if (names_[i] == name) {
        *id = static_cast<DISPID>(i + 1);
        return S_OK;
      }
    }
    // The list lives as long as the object, so its length is bounded. At the limit new names are
    // unknown, while those already listed still resolve.
    if (names_.size() >= kMaxNames) return DISP_E_UNKNOWNNAME;
    names_.emplace_back(name);
    *id = static_cast<DISPID>(names_.size());
    return S_OK;
  }

  HRESULT Invoke(DISPID id, uint16_t flags, std::span<const Variant> args, Variant* result,
                 ExcepInfo* excep) override {
    std::shared_ptr<FrameCore> core = core_.lock();
    if (!core) return RPC_E_DISCONNECTED;
    std::string name;
    if (id != 0) {
      // Held just to copy the name. The call below may serve other calls meanwhile, and those may
      // ask this same object for names.
      boundary::MutexLock lock(mutex_);
      if (id < 0 || static_cast<size_t>(id) > names_.size()) return DISP_E_MEMBERNOTFOUND;
      name = ToUtf8(names_[id - 1]);
    }
    if (core->Apartment()->IsApartmentThread())
      return core->InvokeInner(runtime_, number_, flags, name, args, result, excep);
    HRESULT hr = S_OK;
    // The lambda refers to the caller's arguments and result, which stay in place because this
    // thread waits for the call to finish.
    HRESULT marshalled = core->Apartment()->Call(
        [&] { hr = core->InvokeInner(runtime_, number_, flags, name, args, result, excep); });
    // The marshalling result comes first: if the lambda did not run, hr still holds its initial
    // S_OK.
    return Failed(marshalled) ? marshalled : hr;
  }

  // Without a type description the callers have to go by name, since what a script object holds is
  // not known beforehand.
  const InterfaceInfo* GetTypeInfo() override { return nullptr; }

 private:
  const std::weak_ptr<FrameCore> core_;
  const InnerRuntime runtime_;
  const int64_t number_;
  boundary::Mutex mutex_;
  std::vector<std::u16string> names_ GUARDED_BY(mutex_);  // identifier i + 1
};

// The control's side: the frame lives as long as the control holds it.
class EmbeddedFrame final : public ComObject<IEmbeddedBrowser> {
 public:
  explicit EmbeddedFrame(std::shared_ptr<FrameCore> core) : core_(std::move(core)) {}
  // Closes the frame even when something else still holds the core, such as the server thread
  // during a call; the core then answers as closed.
  ~EmbeddedFrame() override { core_->Close(); }

  HRESULT Navigate(std::u16string_view url) override { return core_->Navigate(ToUtf8(url)); }
  HRESULT DocumentWindow(ComPtr<IDispatch>* window) override { return core_->Window(window); }
  HRESULT CallGlobal(std::u16string_view name, const Variant& argument, Variant* result) override {
    return core_->CallGlobal(name, argument, result);
  }
  HRESULT Place(int32_t left, int32_t top, int32_t width, int32_t height) override {
    return core_->Place(left, top, width, height);
  }

 private:
  const std::shared_ptr<FrameCore> core_;
};

}  // namespace

// ---- FrameCore ------------------------------------------------------------------------------

json FrameCore::CallPage(json message) {
  std::shared_ptr<DocumentSession> document = document_.lock();
  // The session may be used on its page thread alone; elsewhere, and after the document has gone,
  // the caller gets an error object in the same form as one from the page.
  if (!document || !document->OnPageThread())
    return {{"error", {{"code", RPC_E_DISCONNECTED}, {"message", "the page has ended"}}}};
  message["frame"] = message.value("frame", "place");
  message["object"] = objectId_;
  message["name"] = name_;
  // Converted through text because the session works with ordered_json, a different type from the
  // json used here.
  nlohmann::ordered_json answer =
      document->CallPage(nlohmann::ordered_json::parse(message.dump()), kPageBound);
  return json::parse(answer.dump());
}

HRESULT FrameCore::Navigate(const std::string& url) {
  if (closed_) return E_UNEXPECTED;
  if (!Loadable(url)) return E_INVALIDARG;
  // The rectangle goes along, so a position given before the first Navigate, which Place merely
  // recorded, takes effect now.
  json answer = CallPage({{"frame", "place"}, {"url", url}, {"rect", Rect()}});
  // The page's own error code is passed on when it gives one; otherwise E_FAIL.
  if (auto error = answer.find("error"); error != answer.end())
    return error->value("code", static_cast<int32_t>(E_FAIL));
  shown_ = true;
  return S_OK;
}

HRESULT FrameCore::Place(int32_t left, int32_t top, int32_t width, int32_t height) {
  // Recorded even when nothing is shown yet, for the next Navigate to send.
  left_ = left, top_ = top, width_ = width, height_ = height;
  if (!shown_ || closed_) return S_OK;
  json answer = CallPage({{"frame", "place"}, {"rect", Rect()}});
  return answer.contains("error") ? E_FAIL : S_OK;
}

void FrameCore::Close() {
  if (closed_) return;
  // Set before the page is called and the objects are released, so a call that comes in through
  // either finds the frame closed, and a nested Close returns at once.
  closed_ = true;
  // From here on a pause that names this token finds no frame and is answered with undefined.
  directory_.Forget(token_);
  if (shown_) CallPage({{"frame", "remove"}});
  // Released outside the table: what goes may call back.
  std::map<int64_t, ComPtr<IDispatch>> held = std::move(held_);
  held_.clear();
  heldNumbers_.clear();
  runtimes_.clear();
}

// Sends a command and serves incoming calls until its reply is there or the bound has passed.
// Those calls may close this frame or change runtimes_ and held_, so a caller must not keep
// references or iterators into them across this.
DevToolsReply FrameCore::Command(const std::string& method, json params,
                                 const std::string& sessionId, std::chrono::milliseconds bound) {
  FrameDirectory::Browser browser = directory_.Current();
  if (!browser.client) return {false, nullptr, "the browser is gone"};
  // The callback runs on the pipe's reader thread and may outlast this frame, so it owns a
  // reference to the apartment. The wake makes the loop below test Ready again.
  ComPtr<IApartment> apartment = apartment_;
  PendingReply reply = browser.client->Send(method, std::move(params), sessionId,
                                            [apartment] { apartment->Wake(); });
  // The inner page's calls made meanwhile are served while we wait, and so are the host page's
  // own: when both pages share a renderer, the host page may be blocked in a call of its own
  // that our command must wait for.
  std::shared_ptr<DocumentSession> document = document_.lock();
  if (document && document->OnPageThread())
    document->WaitServing([&] { return reply.Ready(); }, bound);
  else
    WaitServingCalls([&] { return reply.Ready(); }, bound);
  // Does not wait any more: it takes the reply that is there or, when the bound has passed, has
  // the client forget the command.
  return reply.Wait(std::chrono::milliseconds(0));
}

// Finds the document the frame shows now and its runtime, installing one on the first use. It
// gives nullopt while the frame is not shown or not yet located, when its document cannot run at
// present, or when a step fails.
std::optional<InnerRuntime> FrameCore::Current() {
  if (closed_ || !shown_) return std::nullopt;
  FrameDirectory::Browser browser = directory_.Current();
  if (!browser.targets) return std::nullopt;
  if (frameId_.empty()) frameId_ = browser.targets->ControlFrameId(name_);
  if (frameId_.empty()) return std::nullopt;
  std::optional<FrameLocation> location = browser.targets->LocateFrame(frameId_);
  if (!location || location->contextId == 0) return std::nullopt;
  // Tested before a known runtime is returned, since that one could not run now either.
  if (!location->ownTarget && HostBlocked()) return std::nullopt;
  for (const InnerRuntime& runtime : runtimes_)
    if (runtime.sessionId == location->sessionId && runtime.contextId == location->contextId)
      return runtime;
  // The `debugger` statement in kRuntime pauses the page just when the session's debugger is on.
  // The session is marked after success, so a failed attempt is repeated next time.
  if (!directory_.Debugged(location->sessionId)) {
    if (!Command("Debugger.enable", json::object(), location->sessionId, kPageBound).ok)
      return std::nullopt;
    directory_.MarkDebugged(location->sessionId);
  }
  // Calls kRuntime with the token as its argument. Without returnByValue the reply carries a
  // handle, which keeps the returned object usable for later calls.
  DevToolsReply made = Command("Runtime.callFunctionOn",
                               {{"functionDeclaration", kRuntime},
                                {"executionContextId", location->contextId},
                                {"arguments", json::array({{{"value", token_}}})},
                                {"silent", true}},
                               location->sessionId, kPageBound);
  if (!made.ok || made.result.contains("exceptionDetails")) return std::nullopt;
  std::string objectId = Text(made.result.value("result", json::object()), "objectId");
  if (objectId.empty()) return std::nullopt;
  // Documents that have gone keep nothing of ours.
  if (runtimes_.size() >= 8) runtimes_.erase(runtimes_.begin());
  // The ninth copy pushes out the oldest. InnerObjects carry their own InnerRuntime and can still
  // be called after that, but ToInner no longer sends them back as themselves.
  runtimes_.push_back({location->sessionId, location->contextId, objectId, location->ownTarget});
  // Returned as a copy, which stays good when a later command changes the vector.
  return runtimes_.back();
}

// Runs a function with the runtime object as `this`. Callers pass an InnerRuntime of their own,
// not an element of runtimes_: the vector may change while the command waits, and the entry is
// erased when it fails.
HRESULT FrameCore::RunInRuntime(const InnerRuntime& runtime, const char* function, json args,
                                json* value, ExcepInfo* excep) {
  if (!runtime.ownTarget && HostBlocked()) return BROWSER_E_NODOCUMENT;
  json arguments = json::array();
  // The protocol wants each argument wrapped: ["show", 5] becomes [{"value": "show"}, {"value":
  // 5}].
  for (json& arg : args) arguments.push_back({{"value", std::move(arg)}});
  DevToolsReply reply = Command("Runtime.callFunctionOn",
                                {{"functionDeclaration", function},
                                 {"objectId", runtime.objectId},
                                 {"arguments", std::move(arguments)},
                                 {"returnByValue", true}},
                                runtime.sessionId, kScriptBound);
  if (!reply.ok) {
    // The document went: its copy of the runtime with it.
    std::erase_if(runtimes_, [&](const InnerRuntime& r) { return r.objectId == runtime.objectId; });
    return BROWSER_E_NODOCUMENT;
  }
  // A script exception arrives in a reply that is ok, so it is looked for separately. The
  // description holds the message and the stack; the stack is cut off, and "Error: no" is what the
  // caller sees.
  if (auto details = reply.result.find("exceptionDetails"); details != reply.result.end()) {
    std::string message = Text(details->value("exception", json::object()), "description");
    if (message.empty()) message = Text(*details, "text");
    if (size_t end = message.find("\n    at "); end != std::string::npos) message.resize(end);
    return RaiseException(excep, DISP_E_EXCEPTION, FromUtf8(message));
  }
  *value = reply.result.value("result", json::object()).value("value", json());
  return S_OK;
}

HRESULT FrameCore::Window(ComPtr<IDispatch>* window) {
  if (!window) return E_POINTER;
  // Cleared first, so the caller holds no earlier window when this fails.
  window->Reset();
  std::optional<InnerRuntime> runtime = Current();
  if (!runtime) return BROWSER_E_NODOCUMENT;
  *window = ComPtr<IDispatch>(MakeObject<InnerObject>(weak_from_this(), *runtime, 0));
  return S_OK;
}

HRESULT FrameCore::CallGlobal(std::u16string_view name, const Variant& argument, Variant* result) {
  std::optional<InnerRuntime> runtime = Current();
  if (!runtime) return BROWSER_E_NODOCUMENT;
  return CallGuarded([&]() -> HRESULT {
    // The interface has no place for exception details, so they are collected here and ScriptCode
    // works them into the returned code.
    json value;
    ExcepInfo excep;
    HRESULT hr =
        RunInRuntime(*runtime, "function (name, arg) { return this.callGlobal(name, arg); }",
                     json::array({ToUtf8(name), ToInner(argument)}), &value, &excep);
    if (Failed(hr)) return ScriptCode(hr, excep);
    Variant returned;
    // Converted with the runtime that gave the value: an object's number has meaning in that one
    // document.
    hr = FromInner(value, *runtime, &returned);
    if (result) *result = std::move(returned);
    return hr;
  });
}

HRESULT FrameCore::InvokeInner(const InnerRuntime& runtime, int64_t number, uint16_t flags,
                               const std::string& name, std::span<const Variant> args,
                               Variant* result, ExcepInfo* excep) {
  // An InnerObject can outlive the control's hold on the frame, so its calls may arrive after
  // Close.
  if (closed_) return RPC_E_DISCONNECTED;
  return CallGuarded(
      [&]() -> HRESULT {
        json values = json::array();
        // Arguments that are objects enter held_ here and stay there after the call, as the page
        // may have kept them.
        for (const Variant& arg : args) values.push_back(ToInner(arg));
        json value;
        HRESULT hr = RunInRuntime(
            runtime, "function (k, kind, name, args) { return this.invoke(k, kind, name, args); }",
            json::array({number, KindOf(flags), name, std::move(values)}), &value, excep);
        if (Failed(hr)) return hr;
        Variant returned;
        hr = FromInner(value, runtime, &returned);
        if (result) *result = std::move(returned);
        return hr;
      },
      excep);
}

// Writes a value in the form that decode() in kRuntime reads: {"u":1} is undefined, {"i":n} an
// object of the inner page, {"o":n} one of the host, with its members in "t". Plain values go as
// they are. The two have to change together.
json FrameCore::ToInner(const Variant& given) {
  const Variant& value = given.Deref();
  switch (value.Type()) {
    case VT_EMPTY: return {{"u", 1}};
    case VT_NULL: return nullptr;
    // A true VARIANT_BOOL is -1; the comparison turns it into a JSON true.
    case VT_BOOL: return value.Bool() != 0;
    case VT_I2: return value.I2();
    case VT_I4: return value.I4();
    case VT_R4: return value.R4();
    // JSON has no infinity and no NaN, so both become null, as they do in encode() on the page's
    // side.
    case VT_R8: return std::isfinite(value.R8()) ? json(value.R8()) : json(nullptr);
    case VT_BSTR: return ToUtf8(value.Str().Text());
    case VT_DISPATCH:
    case VT_UNKNOWN: {
      ComPtr<IDispatch> object = QueryAs<IDispatch>(value.Unknown());
      if (!object) return nullptr;
      // The inner page's own objects go back as themselves.
      if (auto* mine = dynamic_cast<InnerObject*>(object.Get())) {
        // An object of an earlier document or of another frame does not match a runtime here and
        // is handed out below like an object of the host.
        for (const InnerRuntime& runtime : runtimes_)
          if (mine->Holds(this, runtime.objectId)) return {{"i", mine->Number()}};
      }
      // Asking for IUnknown gives the same pointer whichever interface the caller held, which
      // makes it fit as a key.
      ComPtr<IUnknown> identity = QueryAs<IUnknown>(object.Get());
      json answer;
      if (auto found = heldNumbers_.find(identity.Get()); found != heldNumbers_.end()) {
        answer = {{"o", found->second}};
      } else {
        // The table shrinks in Close alone, so its size is bounded; past the limit the page
        // receives null, while objects already listed still go through.
        if (held_.size() >= kMaxHeldObjects) return nullptr;
        int64_t number = nextHeld_++;
        held_[number] = object;
        heldNumbers_[identity.Get()] = number;
        answer = {{"o", number}};
      }
      // The page uses the table when it first sees the number and builds the proxy from it. An
      // object without one gets a proxy that sends whatever name is asked for.
      if (const InterfaceInfo* table = object->GetTypeInfo()) {
        json members = json::array();
        for (const MemberInfo& member : table->members)
          if (member.thunk) members.push_back({member.name, KindOf(member.kind)});
        answer["t"] = std::move(members);
      }
      return answer;
    }
    default: {
      // Types without a case of their own go as text if they convert, else as null.
      Variant text;
      if (Succeeded(ChangeType(value, VT_BSTR, &text))) return ToUtf8(text.Str().Text());
      return nullptr;
    }
  }
}

// The reverse of ToInner, for what encode() in kRuntime produces. Arrays and objects without a
// known tag are a type mismatch.
HRESULT FrameCore::FromInner(const json& value, const InnerRuntime& runtime, Variant* out) {
  switch (value.type()) {
    case json::value_t::null: *out = Variant::MakeNull(); return S_OK;
    case json::value_t::boolean: *out = Variant::MakeBool(value.get<bool>()); return S_OK;
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: {
      // Numbers within 32 bits become integers, others doubles: 5 gives a VT_I4, 3000000000 a
      // VT_R8.
      double number = value.get<double>();
      if (number >= INT32_MIN && number <= INT32_MAX)
        *out = Variant(static_cast<int32_t>(number));
      else
        *out = Variant(number);
      return S_OK;
    }
    case json::value_t::number_float: {
      double number = value.get<double>();
      // A whole number that arrives as a float is an integer to the control as well: 2.0 gives 2,
      // and 2.5 stays a double.
      if (std::trunc(number) == number && number >= INT32_MIN && number <= INT32_MAX)
        *out = Variant(static_cast<int32_t>(number));
      else
        *out = Variant(number);
      return S_OK;
    }
    case json::value_t::string: *out = Variant(FromUtf8(value.get<std::string>())); return S_OK;
    case json::value_t::object: {
      if (value.contains("u")) {
        *out = Variant();
        return S_OK;
      }
      if (auto number = value.find("o"); number != value.end() && number->is_number_integer()) {
        // The page returns one of the host's objects, which goes back as itself; a number that is
        // not in the table gives null.
        auto found = held_.find(number->get<int64_t>());
        *out = found == held_.end() ? Variant::MakeNull() : Variant(found->second);
        return S_OK;
      }
      if (auto number = value.find("i"); number != value.end() && number->is_number_integer()) {
        *out = Variant(ComPtr<IDispatch>(
            MakeObject<InnerObject>(weak_from_this(), runtime, number->get<int64_t>())));
        return S_OK;
      }
      return DISP_E_TYPEMISMATCH;
    }
    default: return DISP_E_TYPEMISMATCH;
  }
}

// Runs on the page thread for a paused inner page. The answer is JSON that Answer puts into a
// script expression: {"v": value} on success, {"e": {"c": code, "m": message}} on failure, which
// call() in kRuntime throws as an Error.
std::string FrameCore::Serve(const std::string& sessionId, const json& request) {
  auto failure = [](HRESULT code, const std::string& message) {
    return json{{"e", {{"c", code}, {"m", message}}}}.dump();
  };
  std::optional<InnerRuntime> runtime;
  // There is no early exit, so the newest copy in the session wins; it is the one that objects
  // among the arguments are tied to.
  for (const InnerRuntime& known : runtimes_)
    if (known.sessionId == sessionId) runtime = known;
  if (closed_ || !runtime) return failure(RPC_E_DISCONNECTED, "the control has let the page go");
  auto number = request.find("o");
  auto object = number != request.end() && number->is_number_integer()
                    ? held_.find(number->get<int64_t>())
                    : held_.end();
  if (object == held_.end()) return failure(RPC_E_DISCONNECTED, "the object was released");
  // Holds the object through the call, which may close the frame and so empty held_.
  ComPtr<IDispatch> target = object->second;
  std::string kind = Text(request, "k");
  uint16_t flags = kind == "call"     ? DISPATCH_METHOD
                   : kind == "get"    ? DISPATCH_PROPERTYGET
                   : kind == "put"    ? DISPATCH_PROPERTYPUT
                   : kind == "putref" ? DISPATCH_PROPERTYPUTREF
                                      : 0;
  if (!flags) return failure(E_INVALIDARG, "no such kind of call");
  std::vector<Variant> args;
  if (auto list = request.find("a"); list != request.end() && list->is_array()) {
    // Counted before conversion, so a long list creates no objects.
    if (list->size() > 64) return failure(E_INVALIDARG, "too many arguments");
    for (const json& arg : *list) {
      Variant value;
      if (Failed(FromInner(arg, *runtime, &value))) return failure(DISP_E_TYPEMISMATCH, "");
      args.push_back(std::move(value));
    }
  }
  Variant result;
  ExcepInfo excep;
  HRESULT hr = CallGuarded(
      [&] {
        return CallByName(target.Get(), FromUtf8(Text(request, "m")), flags, args, &result, &excep);
      },
      &excep);
  if (Failed(hr)) return failure(ScriptCode(hr, excep), ToUtf8(excep.description));
  // Text that is not valid UTF-8 is replaced, where dump would otherwise throw.
  return json{{"v", ToInner(result)}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

// ---- FrameDirectory -------------------------------------------------------------------------

FrameDirectory::FrameDirectory() : server_([this] { Serve(); }) {}

FrameDirectory::~FrameDirectory() {
  Detach();
}

// The directory keeps bare pointers, so both objects have to live until Detach returns.
void FrameDirectory::Attach(DevToolsClient& client, PageTargets& targets) {
  boundary::MutexLock lock(mutex_);
  browser_ = {&client, &targets};
}

// Ends the service for good, since stopping_ is not set back. It may run twice: the second time
// there is no thread left to join.
void FrameDirectory::Detach() {
  {
    boundary::MutexLock lock(mutex_);
    stopping_ = true;
  }
  wake_.NotifyAll();
  // Joined before browser_ is cleared: the server still needs the client to resume the pages whose
  // pauses are queued.
  if (server_.joinable()) server_.join();
  boundary::MutexLock lock(mutex_);
  browser_ = {};
}

// Hands out a copy, so callers send their commands without holding the mutex.
FrameDirectory::Browser FrameDirectory::Current() {
  boundary::MutexLock lock(mutex_);
  return browser_;
}

// To be called on the page thread, as the core records the current apartment. It gives nullptr
// without an apartment or a token.
ComPtr<IEmbeddedBrowser> FrameDirectory::MakeFrame(std::weak_ptr<DocumentSession> document,
                                                   int64_t objectId) {
  auto core = std::make_shared<FrameCore>(*this, std::move(document), objectId);
  if (core->Token().empty() || !core->Apartment()) return nullptr;
  boundary::MutexLock lock(mutex_);
  // The table refers to the core weakly, as the lock() in Serve shows; the returned EmbeddedFrame
  // is what keeps it alive.
  frames_[core->Token()] = core;
  return ComPtr<IEmbeddedBrowser>(MakeObject<EmbeddedFrame>(core));
}

void FrameDirectory::Forget(const std::string& token) {
  boundary::MutexLock lock(mutex_);
  frames_.erase(token);
}

bool FrameDirectory::Debugged(const std::string& sessionId) {
  boundary::MutexLock lock(mutex_);
  return debugged_.count(sessionId) > 0;
}

void FrameDirectory::MarkDebugged(const std::string& sessionId) {
  boundary::MutexLock lock(mutex_);
  // Forgetting the sessions costs no more than another Debugger.enable for those still in use.
  if (debugged_.size() >= kMaxDebuggedSessions) debugged_.clear();
  debugged_[sessionId] = true;
}

void FrameDirectory::Handle(const DevToolsEvent& event) {
  if (event.method == "Target.detachedFromTarget") {
    boundary::MutexLock lock(mutex_);
    debugged_.erase(Text(event.params, "sessionId"));
  }
}

// False leaves the event to the normal queue; true means it was dealt with here. A pause of ours
// is queued for the server thread and not served on the spot, since serving waits for a page
// thread.
bool FrameDirectory::TakePause(const DevToolsEvent& event) {
  if (!event.method.starts_with("Debugger.")) return false;
  // The debugger is on only for our pauses: what else it tells (every script parsed) is dropped
  // here rather than queued.
  if (event.method != "Debugger.paused") return true;

  auto frames = event.params.find("callFrames");
  Pause pause{event.sessionId, "", ""};
  // The topmost frame has to be loaderCall with a string as `this`. The runtime calls it in strict
  // mode, so the request text stays a plain string and arrives complete with the event.
  if (frames != event.params.end() && frames->is_array() && !frames->empty() &&
      (*frames)[0].is_object() && Text((*frames)[0], "functionName") == kPausingFunction) {
    const json& top = (*frames)[0];
    json self = top.value("this", json::object());
    if (Text(self, "type") == "string") {
      pause.callFrameId = Text(top, "callFrameId");
      pause.request = Text(self, "value");
    }
  }
  {
    boundary::MutexLock lock(mutex_);
    // When stopping or without a browser nothing is queued, because no server would take it; the
    // page is resumed below instead.
    if (!pause.callFrameId.empty() && browser_.client && !stopping_) {
      pauses_.push_back(std::move(pause));
      wake_.NotifyAll();
      return true;
    }
  }
  // Not ours (a `debugger` statement of the page's own): the page runs on.
  Browser browser = Current();
  if (browser.client) browser.client->Send("Debugger.resume", json::object(), event.sessionId);
  return true;
}

// The server thread: takes pauses one by one, has the frame's apartment make the call and answers.
// Each pause taken gets an answer, since its page stands still until then.
void FrameDirectory::Serve() {
  for (;;) {
    Pause pause;
    {
      boundary::MutexLock lock(mutex_);
      wake_.Wait(mutex_, [this]() REQUIRES(mutex_) { return stopping_ || !pauses_.empty(); });
      // Ends once the queue is empty, so pauses that were queued before Detach are still answered.
      if (pauses_.empty()) return;
      pause = std::move(pauses_.front());
      pauses_.pop_front();
    }
    // The answer when no frame takes the request; call() in kRuntime then throws "the control did
    // not answer".
    std::string answer = "undefined";
    std::optional<json> request = ParseRequest(pause.request);
    std::shared_ptr<FrameCore> core;
    if (request) {
      boundary::MutexLock lock(mutex_);
      // The request's token selects the frame. The mutex is released before the call below, as
      // code on the page thread takes it too, for instance in Current and Forget.
      if (auto frame = frames_.find(Text(*request, "f")); frame != frames_.end() && !stopping_)
        core = frame->second.lock();
    }
    if (core) {
      std::string served;
      HRESULT hr =
          core->Apartment()->Call([&] { served = core->Serve(pause.sessionId, *request); });
      if (Succeeded(hr) && !served.empty()) answer = std::move(served);
    }
    // Let go before the answer, which may wait for the browser, so this thread does not keep a
    // closed frame alive meanwhile.
    core.reset();
    Answer(pause, answer);
  }
}

void FrameDirectory::Answer(const Pause& pause, const std::string& answer) {
  Browser browser = Current();
  if (!browser.client) return;
  // The renderer takes Debugger.resume ahead of the commands queued for its page, so the page
  // runs on only once the answer is in place.
  DevToolsReply wrote = browser.client->Call(
      "Debugger.evaluateOnCallFrame",
      {{"callFrameId", pause.callFrameId}, {"expression", "reply.v = " + answer}, {"silent", true}},
      pause.sessionId, kPageBound);
  // Sent even when the answer could not be written, or the page would stay paused. call() had set
  // reply.v to undefined, so the page then sees a call without an answer. With {"v": 5} written,
  // it returns 5.
  browser.client->Call("Debugger.resume", json::object(), pause.sessionId, kPageBound);
  if (!wrote.ok) std::cerr << "agentdesk: answering an inner page failed: " << wrote.error << "\n";
}

}  // namespace agentdesk::browser
