#include "pellum_prop_page.h"

#include "boundary/codepage.h"
#include "resources.h"

namespace pellum {

using namespace boundary;

HRESULT CPellumPropPage::GetPageInfo(PropertyPageInfo* info) {
  if (!info) return E_POINTER;
  info->title = FromUtf8(ResourceString(IDS_PELLUM_PPG_CAPTION));
  info->widthDialogUnits = kPropPageWidth;
  info->heightDialogUnits = kPropPageHeight;
  info->placeholderText = FromUtf8(kPropPagePlaceholder);
  return S_OK;
}

HRESULT CPellumPropPage::SetObjects(const std::vector<ComPtr<IUnknown>>& objects) {
  m_objects = objects;
  return S_OK;
}

HRESULT CPellumPropPage::Apply() {
  return S_OK;
}

}  // namespace pellum
