#pragma once
// A property page that shows fixed text and binds no property: what the controls' pages are.
#include "boundary/controls/control.h"
#include "boundary/objects/object.h"

namespace boundary {

class StaticPropertyPage : public ComObject<IPropertyPage> {
 public:
  explicit StaticPropertyPage(PropertyPageInfo info) : info_(std::move(info)) {}

  HRESULT GetPageInfo(PropertyPageInfo* info) override {
    if (!info) return E_POINTER;
    *info = info_;
    return S_OK;
  }
  HRESULT SetObjects(const std::vector<ComPtr<IUnknown>>& objects) override {
    objects_ = objects;
    return S_OK;
  }
  HRESULT Apply() override { return S_OK; }

 private:
  PropertyPageInfo info_;
  std::vector<ComPtr<IUnknown>> objects_;
};

}  // namespace boundary
