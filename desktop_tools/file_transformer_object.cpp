/*
 * Ties a CFileTransformer to the lifetime and event sinks of the object the page holds. Workers
 * take their references through KeepAlive, and Release compares the count with theirs to notice
 * when the page has let go.
 */
#include "file_transformer_object.h"

#include "file_transformer_members.h"
#include "sendaro_identities.h"

namespace sendaro {

using namespace boundary;

FileTransformerObject::FileTransformerObject(std::chrono::milliseconds stopWait,
                                             SocketLayer& sockets)
    : AutomationObject(Class(), &m_transformer), m_transformer(*this, stopWait, sockets) {}

FileTransformerObject::~FileTransformerObject() {
  DisconnectSinks();
}

uint32_t FileTransformerObject::Release() {
  // One more reference keeps the object here while it looks at what this release leaves.
  uint32_t left = AutomationObject::AddRef() - 2;
  // With two page references and one worker's, the first release leaves 2 against 1; the next
  // leaves 1 against 1 and bounds the transfer's waits.
  if (left != 0 && static_cast<int32_t>(left) == m_transformer.OwnReferences())
    m_transformer.PageReleased();  // only its workers hold it now
  AutomationObject::Release();
  // This may destroy the object, so nothing follows it.
  return AutomationObject::Release();
}

const ClassInfo& FileTransformerObject::Class() {
  static const ClassInfo info{kFileTransformer.name, kFileTransformer.clsid,
                              &FileTransformerDispatch(), &FileTransformerEventsTable()};
  return info;
}

void FileTransformerObject::Deliver(DISPID id, std::span<const Variant> args) {
  RaiseEvent(id, args);
}

ComPtr<IUnknown> FileTransformerObject::KeepAlive() {
  return ComPtr<IUnknown>(Identity());
}

}  // namespace sendaro
