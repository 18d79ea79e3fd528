#pragma once
// An event sink that records what it receives, and can act while an event runs.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "boundary/objects/dispatch.h"
#include "boundary/objects/object.h"
#include "boundary/values/codepage.h"

namespace testsupport {

struct RecordedEvent {
  boundary::DISPID id;
  std::string name;
  // Text arguments in UTF-8; nullopt for a null string or a value that is no string.
  std::vector<std::optional<std::string>> args;
  std::thread::id thread;
};

class RecordingSink final : public boundary::ComObject<boundary::IDispatch> {
 public:
  explicit RecordingSink(const boundary::InterfaceInfo* events = nullptr) : events_(events) {}

  // Runs inside each event, before it is recorded.
  std::function<void(const RecordedEvent&)> onEvent;
  // The code the sink answers with.
  boundary::HRESULT answer = boundary::S_OK;

  boundary::HRESULT GetIDsOfNames(std::u16string_view, boundary::DISPID*) override {
    return boundary::DISP_E_UNKNOWNNAME;
  }
  boundary::HRESULT Invoke(boundary::DISPID id, uint16_t, std::span<const boundary::Variant> args,
                           boundary::Variant*, boundary::ExcepInfo*) override {
    RecordedEvent event{id, NameOf(id), {}, std::this_thread::get_id()};
    for (const boundary::Variant& arg : args) {
      const boundary::Variant& value = arg.Deref();
      if (value.Type() == boundary::VT_BSTR && !value.Str().IsNull())
        event.args.push_back(boundary::ToUtf8(value.Str().Text()));
      else
        event.args.push_back(std::nullopt);
    }
    if (onEvent) onEvent(event);
    std::lock_guard lock(mutex_);
    events_seen_.push_back(std::move(event));
    return answer;
  }
  const boundary::InterfaceInfo* GetTypeInfo() override { return events_; }

  std::vector<RecordedEvent> Events() {
    std::lock_guard lock(mutex_);
    return events_seen_;
  }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const RecordedEvent& event : Events()) names.push_back(event.name);
    return names;
  }

 private:
  std::string NameOf(boundary::DISPID id) const {
    if (events_)
      for (const boundary::MemberInfo& member : events_->members)
        if (member.id == id) return std::string(member.name);
    return std::to_string(id);
  }

  const boundary::InterfaceInfo* events_;
  std::mutex mutex_;
  std::vector<RecordedEvent> events_seen_;
};

}  // namespace testsupport
