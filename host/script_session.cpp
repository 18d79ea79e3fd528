/*
 * Answers page-protocol requests: HandleLine parses a JSON line, Handle picks the operation by its
 * "op", and the result or the thrown error is written back as one line with the request's id.
 * Objects are held in a table under numbers, which later requests use to name them. Create and
 * IdOf fill the table, Find reads it and Release empties it. Once a write fails, the session marks
 * its output as lost, stops serving and ignores further lines.
 */
#include "script_session.h"

#include <future>
#include <optional>

#include "boundary/apartments/page_thread.h"
#include "boundary/objects/events.h"
#include "boundary/registration/creation.h"
#include "boundary/registration/registration.h"
#include "boundary/values/codepage.h"
#include "protocol_error.h"
#include "session_objects.h"

namespace agentdesk {

using namespace boundary;
using json = nlohmann::ordered_json;

// What the session holds for one numbered object. `point` is set only while events are connected,
// and `cookie` has a meaning only then. `embedded` is set only after a successful activation,
// which is how Release knows that it must close the control.
struct ScriptSession::Entry {
  ComPtr<IDispatch> object;
  ComPtr<IUnknown> identity;
  ComPtr<IOleObject> embedded;
  ComPtr<IConnectionPoint> point;
  uint32_t cookie = 0;
};

namespace {

std::string RequiredString(const json& request, const char* field) {
  auto found = request.find(field);
  if (found == request.end() || !found->is_string())
    throw ProtocolError{E_INVALIDARG, std::string("missing text field \"") + field + "\""};
  return found->get<std::string>();
}

// By COM's identity rule, asking one object for IUnknown gives the same pointer each time,
// whichever interface it is asked through. Other interface pointers may differ, so objects are
// compared by this one.
ComPtr<IUnknown> IdentityOf(IUnknown* object) {
  return QueryAs<IUnknown>(object);
}

const char* KindName(MemberKind kind) {
  switch (kind) {
    case MemberKind::Method: return "method";
    case MemberKind::PropertyGet: return "get";
    case MemberKind::PropertyPut: return "put";
    case MemberKind::PropertyPutRef: return "putref";
  }
  return "?";
}

json DescribeMembers(const InterfaceInfo& table) {
  json members = json::array();
  for (const MemberInfo& member : table.members) {
    json params = json::array();
    for (const ParamInfo& param : member.params) {
      json entry{{"name", param.name}, {"type", TypeName(param.type)}};
      // "dir" is written for in-out parameters only; its absence stands for any other direction.
      if (param.dir == ParamDir::InOut) entry["dir"] = "inout";
      params.push_back(entry);
    }
    members.push_back({{"name", member.name},
                       {"id", member.id},
                       {"kind", KindName(member.kind)},
                       {"params", params},
                       {"result", TypeName(member.result)},
                       {"served", member.thunk != nullptr}});
  }
  return members;
}

// An object element's <param> values, {"name":"value",...}: the control's property bag.
std::optional<PropertyBag> ParamsOf(const json& request) {
  auto params = request.find("params");
  // No "params" and an empty "params" differ: {} gives an empty bag, which LoadParams still hands
  // to the object.
  if (params == request.end()) return std::nullopt;
  if (!params->is_object()) throw ProtocolError{E_INVALIDARG, "\"params\" is an object"};
  PropertyBag bag;
  for (const auto& [name, value] : params->items()) {
    if (!value.is_string()) throw ProtocolError{E_INVALIDARG, "a param's value is a text"};
    bag[name] = Variant(FromUtf8(value.get_ref<const std::string&>()));
  }
  return bag;
}

void LoadParams(IUnknown* object, const std::optional<PropertyBag>& params) {
  if (!params) return;
  // An object without IPersistPropertyBag ignores its params, and the result of Load does not
  // affect the request.
  if (ComPtr<IPersistPropertyBag> persist = QueryAs<IPersistPropertyBag>(object))
    persist->Load(*params);
}

}  // namespace

ScriptSession::ScriptSession(const RegistryStore& store, LineWriter writer)
    : ScriptSession(store, std::move(writer), SessionLimits{}) {}

ScriptSession::ScriptSession(const RegistryStore& store, LineWriter writer, SessionLimits limits)
    : store_(store), writer_(std::move(writer)), limits_(limits) {}

// Defined here because destroying the table needs the full Entry type. It does not run ReleaseAll,
// so connections and controls still held are not shut down by it.
ScriptSession::~ScriptSession() = default;

// The task refers to `line` and `done` in this frame, so the function must not return before the
// task has finished.
void ScriptSession::HandleLineOn(PageThread& page, const std::string& line) {
  std::promise<void> done;
  page.Apartment()->PostTask([&] {
    HandleLine(line);
    done.set_value();
  });
  done.get_future().wait();
}

void ScriptSession::Write(const json& message) {
  // Without indentation the text is a single line, as line breaks inside strings are escaped.
  // Bytes that are not valid UTF-8 are replaced, where the default handling would throw.
  std::string text = message.dump(-1, ' ', false, json::error_handler_t::replace);
  {
    // The lock covers the flag and the writer together, so lines from different threads cannot
    // mix. StopServing is called after the lock is released, and only by the write that first
    // fails.
    boundary::MutexLock lock(writeMutex_);
    if (outputLost_ || writer_(text)) return;
    outputLost_ = true;
  }
  StopServing();
}

void ScriptSession::WriteError(const json& id, HRESULT code, std::string message) {
  // A message may quote the request (a parser's last token, a class name): never all of it.
  constexpr size_t kShown = 1024;
  if (message.size() > kShown) {
    // The cut moves back to the start of a UTF-8 character. If a three-byte character fills bytes
    // 1022 to 1024, byte 1024 is a continuation byte, so the cut goes from 1024 to 1022 and drops
    // the character whole.
    size_t cut = kShown;
    while (cut > 0 && (static_cast<unsigned char>(message[cut]) & 0xC0) == 0x80) --cut;
    message.resize(cut);
    message += "...";
  }
  Write({{"id", id}, {"error", {{"code", code}, {"message", message}}}});
}

std::string ScriptSession::TooLongText() const {
  return "a message is at most " + std::to_string(limits_.messageBytes) + " bytes";
}

json ScriptSession::Parse(const std::string& line) const {
  // The length is checked before parsing, and the two limits below while parsing, so an oversized
  // message is given up before its whole tree is built.
  if (line.size() > limits_.messageBytes) throw ProtocolError{E_INVALIDARG, TooLongText()};
  size_t values = 0;
  json::parser_callback_t withinLimits = [&](int depth, json::parse_event_t event, json&) {
    bool opens =
        event == json::parse_event_t::object_start || event == json::parse_event_t::array_start;
    // The outermost value has depth 0. With a limit of 2, {"args":[1]} passes, while
    // {"args":[[1]]} is refused at its inner list, which opens at depth 2.
    if (opens && depth >= limits_.depth)
      throw ProtocolError{E_INVALIDARG, "a message nests arrays and objects at most " +
                                            std::to_string(limits_.depth) + " deep"};
    // Objects, arrays and plain values count, but keys do not: {"op":"get","args":[1,2]} holds 5.
    if ((opens || event == json::parse_event_t::value) && ++values > limits_.values)
      throw ProtocolError{E_INVALIDARG,
                          "a message holds at most " + std::to_string(limits_.values) + " values"};
    return true;
  };
  return json::parse(line, withinLimits);
}

void ScriptSession::WriteEvent(json event) {
  // A hook takes the event in place of the output, so the event is not also written as a line.
  if (hooks_.event) {
    hooks_.event(std::move(event));
  } else {
    Write(event);
  }
}

void ScriptSession::HandleLine(const std::string& line) {
  if (outputLost_) return;
  // The id stays null until it is read, so the error for a line that cannot be parsed carries a
  // null id.
  json id = nullptr;
  try {
    json request = Parse(line);
    if (!request.is_object()) throw ProtocolError{E_INVALIDARG, "a request is a JSON object"};
    if (auto field = request.find("id"); field != request.end()) {
      // The check comes before the assignment, so a refused id is not echoed back.
      if (field->is_structured())
        throw ProtocolError{E_INVALIDARG, "\"id\" is a number, a text, a boolean or null"};
      id = *field;
    }
    json result = Handle(request);
    Write({{"id", id}, {"ok", result}});
  } catch (const ProtocolError& error) {
    WriteError(id, error.code, error.message);
  } catch (const json::exception& error) {
    // json::exception derives from std::exception, so its handler must stand before the general
    // one to report E_INVALIDARG and not E_FAIL.
    WriteError(id, E_INVALIDARG, error.what());
  } catch (const std::exception& error) {
    WriteError(id, E_FAIL, error.what());
  }
}

json ScriptSession::Handle(const json& request) {
  std::string op = RequiredString(request, "op");
  if (op == "create") return Create(request);
  if (op == "call") return Invoke(request, DISPATCH_METHOD);
  if (op == "get") return Invoke(request, DISPATCH_PROPERTYGET);
  if (op == "put") return Invoke(request, DISPATCH_PROPERTYPUT);
  if (op == "putref") return Invoke(request, DISPATCH_PROPERTYPUTREF);
  if (op == "advise") return Advise(request, true);
  if (op == "unadvise") return Advise(request, false);
  if (op == "members") return Members(request);
  if (op == "release") return Release(request);
  throw ProtocolError{E_INVALIDARG, "unknown op \"" + op + "\""};
}

ScriptSession::Entry& ScriptSession::Find(const json& request) {
  auto field = request.find("object");
  // A number written as 1.0 is a floating-point value in JSON parsing and is refused.
  if (field == request.end() || !field->is_number_integer())
    throw ProtocolError{E_INVALIDARG, "missing object number"};
  auto found = objects_.find(field->get<int64_t>());
  if (found == objects_.end()) throw ProtocolError{E_INVALIDARG, "no such object"};
  return found->second;
}

// Unlike Find, an unknown number gives null here and not an error.
IDispatch* ScriptSession::Object(int64_t id) {
  auto found = objects_.find(id);
  return found == objects_.end() ? nullptr : found->second.object.Get();
}

int64_t ScriptSession::IdOf(IDispatch* object) {
  ComPtr<IUnknown> identity = IdentityOf(object);
  // An object that is already in the table keeps its number however often it is handed out. A
  // single release therefore drops the entry for all those uses.
  for (auto& [id, entry] : objects_)
    if (entry.identity == identity) return id;
  int64_t id = nextId_++;
  objects_[id] = Entry{ComPtr<IDispatch>(object), identity, {}, {}, 0};
  return id;
}

json ScriptSession::Create(const json& request) {
  // Every field is checked before anything is created.
  std::string name = RequiredString(request, "class");
  std::optional<bool> embedAsked;
  if (auto field = request.find("embed"); field != request.end()) {
    if (!field->is_boolean()) throw ProtocolError{E_INVALIDARG, "\"embed\" is true or false"};
    embedAsked = field->get<bool>();
  }
  std::optional<PropertyBag> params = ParamsOf(request);

  ComPtr<IUnknown> unknown;
  std::string error;
  HRESULT hr = CreateObject(store_, name, &unknown, &error);
  if (Failed(hr)) throw ProtocolError{hr, error.empty() ? DescribeCode(hr) : error};
  ComPtr<IDispatch> dispatch = unknown.As<IDispatch>();
  if (!dispatch) throw ProtocolError{E_NOINTERFACE, "the object cannot be scripted"};

  // Controls are embedded as a page's object element would embed them, unless asked otherwise.
  CLSID clsid{};
  ResolveClassId(store_, name, &clsid);
  // An explicit "embed" wins; otherwise the class's Control key in the store decides. An object
  // without IOleObject is then treated as not embedded, even when embedding was asked for.
  bool embed = embedAsked.value_or(store_.KeyExists(ClassKey(clsid) + "\\Control"));
  ComPtr<IOleObject> ole = embed ? unknown.As<IOleObject>() : ComPtr<IOleObject>();

  // The number comes before activation, as the site names it; a failed activation gives it back.
  size_t held = objects_.size();
  int64_t id = IdOf(dispatch.Get());
  // IdOf may have found an object that already had a number. Only an entry added by this call may
  // be removed when the activation fails.
  bool added = objects_.size() > held;
  if (ole) {
    ComPtr<ISite> site =
        hooks_.site ? hooks_.site(id) : ComPtr<ISite>(MakeObject<HostSite>(*this, id));
    // The control gets its site first and its params next, so that both are in place when it is
    // activated.
    ole->SetClientSite(site.Get());
    LoadParams(unknown.Get(), params);
    hr = ole->DoVerb(OLEIVERB_INPLACEACTIVATE);
    if (Failed(hr)) {
      ole->Close();
      ole->SetClientSite(nullptr);
      if (added) {
        objects_.erase(id);
        // The number is reused only if none was given out since. With id 5 and nextId_ 6, the next
        // object gets 5 again; if the activation led to another object being numbered 6, nextId_
        // is 7 and stays.
        if (nextId_ == id + 1) nextId_ = id;
      }
      throw ProtocolError{hr, "the control could not be activated"};
    }
    objects_[id].embedded = ole;
  } else {
    LoadParams(unknown.Get(), params);
  }
  return {{"object", id}};
}

json ScriptSession::Invoke(const json& request, uint16_t flags) {
  Entry& entry = Find(request);
  // This reference keeps the object alive through the call, even if its entry is released
  // meanwhile.
  ComPtr<IDispatch> object = entry.object;
  std::string name = RequiredString(request, "name");
  std::vector<Variant> args;
  if (auto list = request.find("args"); list != request.end()) {
    if (!list->is_array()) throw ProtocolError{E_INVALIDARG, "\"args\" is a list"};
    for (const json& value : *list) args.push_back(JsonToVariant(value, *this));
  }
  if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
    if (!request.contains("value")) throw ProtocolError{E_INVALIDARG, "missing \"value\""};
    // The new value goes last, after any index arguments: "args":[2] with "value":"x" passes 2,
    // then "x".
    args.push_back(JsonToVariant(request["value"], *this));
  }
  Variant result;
  ExcepInfo excep;
  HRESULT hr = CallByName(object.Get(), FromUtf8(name), flags, args, &result, &excep);
  // The object's own description of the failure is preferred to the general text for the code.
  if (Failed(hr))
    throw ProtocolError{hr,
                        excep.description.empty() ? DescribeCode(hr) : ToUtf8(excep.description)};
  return VariantToJson(result, *this);
}

// Repeating either request is harmless: a second advise keeps the existing connection, and an
// unadvise without a connection also answers true.
json ScriptSession::Advise(const json& request, bool advise) {
  Entry& entry = Find(request);
  if (!advise) {
    if (entry.point) entry.point->Unadvise(entry.cookie);
    entry.point.Reset();
    return true;
  }
  if (entry.point) return true;
  ComPtr<IProvideClassInfo> info = entry.object.As<IProvideClassInfo>();
  ComPtr<IConnectionPointContainer> container = entry.object.As<IConnectionPointContainer>();
  // The class information names the event interface, whose iid selects the connection point. An
  // object lacking the class information, the event interface or the container has no events to
  // connect.
  const ClassInfo* classInfo = info ? info->GetClassInfo() : nullptr;
  if (!classInfo || !classInfo->events || !container)
    throw ProtocolError{CONNECT_E_NOCONNECTION, DescribeCode(CONNECT_E_NOCONNECTION)};
  ComPtr<IConnectionPoint> point;
  HRESULT hr = container->FindConnectionPoint(classInfo->events->iid, point.Put());
  if (Failed(hr)) throw ProtocolError{hr, DescribeCode(hr)};
  // Find has already checked that "object" is an integer, so this read cannot fail.
  int64_t id = request["object"].get<int64_t>();
  ComPtr<EventSink> sink = MakeObject<EventSink>(*this, id, *classInfo->events);
  hr = point->Advise(static_cast<IDispatch*>(sink.Get()), &entry.cookie);
  if (Failed(hr)) throw ProtocolError{hr, DescribeCode(hr)};
  // Stored only once Advise has succeeded, so a failed attempt leaves the entry unconnected and
  // can be repeated.
  entry.point = point;
  return true;
}

json ScriptSession::Members(const json& request) {
  Entry& entry = Find(request);
  // Parts the object does not provide are left out, so the answer may be an empty object.
  json answer = json::object();
  if (ComPtr<IProvideClassInfo> info = entry.object.As<IProvideClassInfo>()) {
    if (const ClassInfo* classInfo = info->GetClassInfo()) {
      answer["class"] = classInfo->name;
      answer["clsid"] = ToString(classInfo->clsid);
      if (classInfo->events)
        answer["events"] = {{"interface", classInfo->events->name},
                            {"members", DescribeMembers(*classInfo->events)}};
    }
  }
  if (const InterfaceInfo* table = entry.object->GetTypeInfo()) {
    answer["interface"] = table->name;
    answer["members"] = DescribeMembers(*table);
  }
  return answer;
}

json ScriptSession::Release(const json& request) {
  Entry& entry = Find(request);
  int64_t id = request["object"].get<int64_t>();
  // The entry is moved out and erased before the object is called, so a call back into the session
  // during the shutdown no longer finds this number. Events are disconnected before the control is
  // closed. The references held in `taken` go when it leaves scope, after the last of these calls.
  Entry taken = std::move(entry);
  objects_.erase(id);
  if (taken.point) taken.point->Unadvise(taken.cookie);
  if (taken.embedded) {
    taken.embedded->Close();
    taken.embedded->SetClientSite(nullptr);
  }
  return true;
}

void ScriptSession::ReleaseAll() {
  // The first entry is looked up afresh each time, since releasing one object may change the
  // table. Release erases its entry before calling the object, so each round makes progress.
  while (!objects_.empty()) {
    json request{{"object", objects_.begin()->first}};
    Release(request);
  }
}

}  // namespace agentdesk
