#pragma once
// FileTransformer as the page sees it: dispatch and the OnSendFile connection point around
// CFileTransformer.
#include "boundary/objects/automation_object.h"
#include "boundary/objects/events.h"
#include "boundary/objects/object.h"
#include "file_transformer.h"

namespace sendaro {

class FileTransformerObject final : public boundary::AutomationObject<>,
                                    private FileTransformerEvents {
 public:
  explicit FileTransformerObject(std::chrono::milliseconds stopWait = CFileTransformer::kStopWait,
                                 SocketLayer& sockets = SocketLayer::System());
  ~FileTransformerObject() override;

  static const boundary::ClassInfo& Class();

  uint32_t Release() override;

 private:
  void Deliver(boundary::DISPID id, std::span<const boundary::Variant> args) override;
  boundary::ComPtr<boundary::IUnknown> KeepAlive() override;

  CFileTransformer m_transformer;  // torn down before the base's connection point it raises through
};

}  // namespace sendaro
