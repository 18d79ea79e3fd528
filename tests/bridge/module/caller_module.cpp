// A component that calls back into the objects a page hands it, as the telephone web bridge does
// with WebParent and SetPageLoader. No shipped component does so yet, so the bridge's tests of
// page objects register this one in a registry of their own.
#include "boundary/objects/automation_object.h"
#include "boundary/objects/binding.h"
#include "boundary/registration/module.h"

namespace callertest {
namespace {

using namespace boundary;

class Caller {
 public:
  // Calls `name` on `target` with one argument and answers what it returned.
  Result<Variant> CallBack(ComPtr<IDispatch> target, BStr name, Variant arg) {
    return Invoke(target, name, DISPATCH_METHOD, {arg});
  }
  Result<Variant> Read(ComPtr<IDispatch> target, BStr name) {
    return Invoke(target, name, DISPATCH_PROPERTYGET, {});
  }

 private:
  static Result<Variant> Invoke(const ComPtr<IDispatch>& target, const BStr& name, uint16_t flags,
                                std::vector<Variant> args) {
    if (!target) return Result<Variant>::Fail(E_POINTER, u"no object");
    Variant result;
    ExcepInfo excep;
    HRESULT hr = CallByName(target.Get(), name.Text(), flags, args, &result, &excep);
    if (Failed(hr)) return Result<Variant>::Fail(hr, excep.description);
    return {S_OK, {}, std::move(result)};
  }
};

const ClassIdentity kCaller{
    .name = "Caller",
    .clsid = MakeGuid("{7C3A9E51-0B2D-4F68-9A17-3E5D2C8B4F01}"),
    .progId = "AgentdeskTest.Caller.1",
    .factoryProgId = "AgentdeskTest.Caller.1",
    .typeName = "Caller Class",
    .dispatchName = "ICaller",
    .dispatchIid = MakeGuid("{7C3A9E51-0B2D-4F68-9A17-3E5D2C8B4F02}"),
    .style = RegistrationStyle::Automation,
    .threadingModel = "Apartment",
};

const InterfaceInfo& CallerDispatch() {
  static const InterfaceInfo table{
      "ICaller",
      kCaller.dispatchIid,
      {
          Method<&Caller::CallBack>("CallBack", 1, {"target", "name", "arg"}),
          Method<&Caller::Read>("Read", 2, {"target", "name"}),
      }};
  return table;
}

class CallerObject final : public AutomationObject<> {
 public:
  CallerObject() : AutomationObject(Class(), &caller_) {}
  static const ClassInfo& Class() {
    static const ClassInfo info{kCaller.name, kCaller.clsid, &CallerDispatch(), nullptr};
    return info;
  }

 private:
  Caller caller_;
};

const ClassEntry kClasses[] = {{&kCaller, &CreateInstanceOf<CallerObject>}};
const ModuleDefinition kModule{kClasses, nullptr};

}  // namespace
}  // namespace callertest

AGENTDESK_MODULE_ENTRY_POINTS(callertest::kModule)
