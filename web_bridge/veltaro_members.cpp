#include "veltaro_members.h"

#include "boundary/objects/event_declaration.h"
#include "veltaro_identities.h"

namespace veltaro {

using namespace boundary;

namespace {

// Properties from 0x40030000, methods from 0x60030000. 0x60030005 to 0x60030007 belong to the
// control's private procedures (FitWeb, the tick handler, the resize handler): never callable.
constexpr DISPID kWebData = 0x40030000;
constexpr DISPID kWebParent = 0x40030001;
constexpr DISPID kGetWeb = 0x60030000;
constexpr DISPID kNavigate = 0x60030001;
constexpr DISPID kSetData = 0x60030002;
constexpr DISPID kGetWebParent = 0x60030003;
constexpr DISPID kSetWebParent = 0x60030004;
constexpr DISPID kClearWeb = 0x60030008;

// The interface declares these arguments [in,out]; the control only reads them, so a value
// passed by reference or by value arrives alike and the caller's cell is never written.
MemberInfo InOutArguments(MemberInfo member) {
  for (ParamInfo& param : member.params) param.dir = ParamDir::InOut;
  return member;
}

MemberInfo PutRef(MemberInfo member) {
  member.kind = MemberKind::PropertyPutRef;
  return member;
}

}  // namespace

const InterfaceInfo& VeltaroDispatch() {
  static const InterfaceInfo table{
      "_Veltaro",
      kVeltaro.dispatchIid,
      {
          PropertyGet<&Veltaro::ReadWebData>("WebData", kWebData),
          PropertyPut<&Veltaro::WriteWebData>("WebData", kWebData),
          PropertyGet<&Veltaro::GetWebParent>("WebParent", kWebParent),
          PropertyPut<&Veltaro::WriteWebParent>("WebParent", kWebParent),
          PutRef(PropertyPut<&Veltaro::WriteWebParent>("WebParent", kWebParent)),
          Method<&Veltaro::GetWeb>("GetWeb", kGetWeb),
          InOutArguments(Method<&Veltaro::Navigate>("Navigate", kNavigate, {"URL"})),
          InOutArguments(Method<&Veltaro::SetData>("SetData", kSetData, {"data"})),
          Method<&Veltaro::GetWebParent>("GetWebParent", kGetWebParent),
          InOutArguments(Method<&Veltaro::SetWebParent>("SetWebParent", kSetWebParent, {"p"})),
          Method<&Veltaro::ClearWeb>("ClearWeb", kClearWeb),
      }};
  return table;
}

const InterfaceInfo& VeltaroEventsTable() {
  static const InterfaceInfo table = EventInterface("__Veltaro", kVeltaro.eventsIid);
  return table;
}

}  // namespace veltaro
