/*
 * Binds the script names, ids and parameter names of the window helper to CWindowHelper's methods,
 * in one table built on first use and shared afterwards.
 */
#include "window_helper_members.h"

#include "boundary/objects/binding.h"
#include "sendaro_identities.h"
#include "window_helper.h"

namespace sendaro {

using namespace boundary;

const InterfaceInfo& WindowHelperDispatch() {
  using C = CWindowHelper;
  static const InterfaceInfo table{
      "IWindowHelper",
      kWindowHelper.dispatchIid,
      {
          Method<&C::SetWindowState>("SetWindowState", 1, {"state"}),
          Method<&C::ResizeWindow>("ResizeWindow", 2, {"width", "height"}),
      }};
  return table;
}

}  // namespace sendaro
