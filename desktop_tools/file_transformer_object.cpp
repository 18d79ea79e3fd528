#include "file_transformer_object.h"

#include "boundary/class_identities.h"
#include "boundary/codepage.h"
#include "file_transformer_members.h"

namespace sendaro {

using namespace boundary;

FileTransformerObject::FileTransformerObject(std::chrono::milliseconds stopWait)
    : m_events(*Identity(), FileTransformerEventsTable()), m_transformer(*this, stopWait) {}

FileTransformerObject::~FileTransformerObject() {
  m_events.UnadviseAll();
}

const ClassInfo& FileTransformerObject::Class() {
  static const ClassInfo info{kFileTransformer.name, kFileTransformer.clsid,
                              &FileTransformerDispatch(), &FileTransformerEventsTable()};
  return info;
}

void* FileTransformerObject::QueryExtra(const IID& iid) {
  if (iid == kFileTransformer.dispatchIid) return static_cast<IDispatch*>(this);
  return nullptr;
}

HRESULT FileTransformerObject::GetIDsOfNames(std::u16string_view name, DISPID* id) {
  return GetIdOfName(FileTransformerDispatch(), name, id);
}

HRESULT FileTransformerObject::Invoke(DISPID id, uint16_t flags, std::span<const Variant> args,
                                      Variant* result, ExcepInfo* excep) {
  ComPtr<IUnknown> alive(Identity());
  return InvokeMember(FileTransformerDispatch(), &m_transformer, id, flags, args, result, excep);
}

const InterfaceInfo* FileTransformerObject::GetTypeInfo() {
  return &FileTransformerDispatch();
}

HRESULT FileTransformerObject::FindConnectionPoint(const IID& iid, IConnectionPoint** point) {
  if (!point) return E_POINTER;
  *point = nullptr;
  if (iid != kFileTransformer.eventsIid) return CONNECT_E_NOCONNECTION;
  m_events.AddRef();
  *point = &m_events;
  return S_OK;
}

std::vector<ComPtr<IConnectionPoint>> FileTransformerObject::EnumConnectionPoints() {
  return {ComPtr<IConnectionPoint>(&m_events)};
}

const ClassInfo* FileTransformerObject::GetClassInfo() {
  return &Class();
}

void FileTransformerObject::OnSendFile(const char* status) {
  Variant args[] = {Variant(FromAnsi(status))};
  m_events.Raise(kOnSendFile, args);
}

ComPtr<IUnknown> FileTransformerObject::KeepAlive() {
  return ComPtr<IUnknown>(Identity());
}

}  // namespace sendaro
