#pragma once
// LocalCommander as the page sees it: dispatch around CLocalCommander.
#include "boundary/dispatch.h"
#include "boundary/object.h"
#include "local_commander.h"

namespace sendaro {

class LocalCommanderObject final
    : public boundary::ComObject<boundary::IDispatch, boundary::IProvideClassInfo> {
 public:
  static const boundary::ClassInfo& Class();

  // IDispatch
  boundary::HRESULT GetIDsOfNames(std::u16string_view name, boundary::DISPID* id) override;
  boundary::HRESULT Invoke(boundary::DISPID id, uint16_t flags,
                           std::span<const boundary::Variant> args, boundary::Variant* result,
                           boundary::ExcepInfo* excep) override;
  const boundary::InterfaceInfo* GetTypeInfo() override;
  // IProvideClassInfo
  const boundary::ClassInfo* GetClassInfo() override;

 protected:
  void* QueryExtra(const boundary::IID& iid) override;

 private:
  CLocalCommander m_commander;
};

}  // namespace sendaro
