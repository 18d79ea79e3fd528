#include "corvane_prop_page.h"

#include "boundary/codepage.h"
#include "resources.h"

namespace corvane {

using namespace boundary;

HRESULT CCorvanePropPage::GetPageInfo(PropertyPageInfo* info) {
  if (!info) return E_POINTER;
  info->title = FromUtf8(ResourceString(IDS_CORVANE_PPG_CAPTION));
  info->widthDialogUnits = kPropPageWidth;
  info->heightDialogUnits = kPropPageHeight;
  info->placeholderText = FromUtf8(kPropPagePlaceholder);
  return S_OK;
}

HRESULT CCorvanePropPage::SetObjects(const std::vector<ComPtr<IUnknown>>& objects) {
  m_objects = objects;
  return S_OK;
}

HRESULT CCorvanePropPage::Apply() {
  return S_OK;
}

}  // namespace corvane
