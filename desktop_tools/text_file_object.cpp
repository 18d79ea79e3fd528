#include "text_file_object.h"

#include "boundary/class_identities.h"
#include "text_file_members.h"

namespace sendaro {

using namespace boundary;

const ClassInfo& TextFileObject::Class() {
  static const ClassInfo info{kTextFile.name, kTextFile.clsid, &TextFileDispatch(), nullptr};
  return info;
}

void* TextFileObject::QueryExtra(const IID& iid) {
  if (iid == kTextFile.dispatchIid) return static_cast<IDispatch*>(this);
  return nullptr;
}

HRESULT TextFileObject::GetIDsOfNames(std::u16string_view name, DISPID* id) {
  return GetIdOfName(TextFileDispatch(), name, id);
}

HRESULT TextFileObject::Invoke(DISPID id, uint16_t flags, std::span<const Variant> args,
                               Variant* result, ExcepInfo* excep) {
  return InvokeMember(TextFileDispatch(), &m_file, id, flags, args, result, excep);
}

const InterfaceInfo* TextFileObject::GetTypeInfo() {
  return &TextFileDispatch();
}

const ClassInfo* TextFileObject::GetClassInfo() {
  return &Class();
}

}  // namespace sendaro
