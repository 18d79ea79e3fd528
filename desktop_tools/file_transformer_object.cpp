#include "file_transformer_object.h"

#include "boundary/class_identities.h"
#include "boundary/codepage.h"
#include "file_transformer_members.h"

namespace sendaro {

using namespace boundary;

FileTransformerObject::FileTransformerObject(std::chrono::milliseconds stopWait)
    : AutomationObject(Class(), &m_transformer), m_transformer(*this, stopWait) {}

FileTransformerObject::~FileTransformerObject() {
  DisconnectSinks();
}

const ClassInfo& FileTransformerObject::Class() {
  static const ClassInfo info{kFileTransformer.name, kFileTransformer.clsid,
                              &FileTransformerDispatch(), &FileTransformerEventsTable()};
  return info;
}

void FileTransformerObject::OnSendFile(const char* status) {
  Variant args[] = {Variant(FromAnsi(status))};
  RaiseEvent(kOnSendFile, args);
}

ComPtr<IUnknown> FileTransformerObject::KeepAlive() {
  return ComPtr<IUnknown>(Identity());
}

}  // namespace sendaro
