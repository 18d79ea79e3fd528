#include "local_commander_object.h"

#include "boundary/class_identities.h"
#include "local_commander_members.h"

namespace sendaro {

using namespace boundary;

const ClassInfo& LocalCommanderObject::Class() {
  static const ClassInfo info{kLocalCommander.name, kLocalCommander.clsid,
                              &LocalCommanderDispatch(), nullptr};
  return info;
}

void* LocalCommanderObject::QueryExtra(const IID& iid) {
  if (iid == kLocalCommander.dispatchIid) return static_cast<IDispatch*>(this);
  return nullptr;
}

HRESULT LocalCommanderObject::GetIDsOfNames(std::u16string_view name, DISPID* id) {
  return GetIdOfName(LocalCommanderDispatch(), name, id);
}

HRESULT LocalCommanderObject::Invoke(DISPID id, uint16_t flags, std::span<const Variant> args,
                                     Variant* result, ExcepInfo* excep) {
  return InvokeMember(LocalCommanderDispatch(), &m_commander, id, flags, args, result, excep);
}

const InterfaceInfo* LocalCommanderObject::GetTypeInfo() {
  return &LocalCommanderDispatch();
}

const ClassInfo* LocalCommanderObject::GetClassInfo() {
  return &Class();
}

}  // namespace sendaro
