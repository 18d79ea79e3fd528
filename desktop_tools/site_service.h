#pragma once
// A service of the page's container, asked of a control's site.
#include "boundary/controls/control.h"

namespace sendaro {

// Empty when there is no site or the site does not offer `service` with interface T.
template <typename T>
boundary::ComPtr<T> SiteService(const boundary::ComPtr<boundary::ISite>& site,
                                const boundary::GUID& service) {
  boundary::ComPtr<T> offered;
  if (site && boundary::Failed(site->QueryService(service, T::iid, offered.PutVoid())))
    offered.Reset();
  return offered;
}

}  // namespace sendaro
