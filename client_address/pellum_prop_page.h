#pragma once
// The terminal client address control's one property page; it binds no property.
#include "boundary/control.h"
#include "boundary/object.h"

namespace pellum {

class CPellumPropPage final : public boundary::ComObject<boundary::IPropertyPage> {
 public:
  boundary::HRESULT GetPageInfo(boundary::PropertyPageInfo* info) override;
  boundary::HRESULT SetObjects(
      const std::vector<boundary::ComPtr<boundary::IUnknown>>& objects) override;
  boundary::HRESULT Apply() override;

 private:
  std::vector<boundary::ComPtr<boundary::IUnknown>> m_objects;
};

}  // namespace pellum
