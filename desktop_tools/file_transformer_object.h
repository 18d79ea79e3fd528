#pragma once
// FileTransformer as the page sees it: dispatch and the OnSendFile connection point around
// CFileTransformer.
#include "boundary/events.h"
#include "boundary/object.h"
#include "file_transformer.h"

namespace sendaro {

class FileTransformerObject final
    : public boundary::ComObject<boundary::IDispatch, boundary::IConnectionPointContainer,
                                 boundary::IProvideClassInfo>,
      private FileTransformerEvents {
 public:
  explicit FileTransformerObject(std::chrono::milliseconds stopWait = CFileTransformer::kStopWait);
  ~FileTransformerObject() override;

  static const boundary::ClassInfo& Class();

  // IDispatch
  boundary::HRESULT GetIDsOfNames(std::u16string_view name, boundary::DISPID* id) override;
  boundary::HRESULT Invoke(boundary::DISPID id, uint16_t flags,
                           std::span<const boundary::Variant> args, boundary::Variant* result,
                           boundary::ExcepInfo* excep) override;
  const boundary::InterfaceInfo* GetTypeInfo() override;
  // IConnectionPointContainer
  boundary::HRESULT FindConnectionPoint(const boundary::IID& iid,
                                        boundary::IConnectionPoint** point) override;
  std::vector<boundary::ComPtr<boundary::IConnectionPoint>> EnumConnectionPoints() override;
  // IProvideClassInfo
  const boundary::ClassInfo* GetClassInfo() override;

 protected:
  void* QueryExtra(const boundary::IID& iid) override;

 private:
  void OnSendFile(const char* status) override;
  boundary::ComPtr<boundary::IUnknown> KeepAlive() override;

  boundary::ConnectionPoint m_events;
  CFileTransformer m_transformer;  // after m_events: its workers raise through it
};

}  // namespace sendaro
