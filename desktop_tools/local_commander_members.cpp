/*
 * Lists what a page can call on a CLocalCommander, in one table built on first use.
 */
#include "local_commander_members.h"

#include "boundary/objects/binding.h"
#include "local_commander.h"
#include "sendaro_identities.h"

namespace sendaro {

using namespace boundary;

const InterfaceInfo& LocalCommanderDispatch() {
  using C = CLocalCommander;
  // CurrentDirectory is read and written under the one number 2. Argument names stand in the order
  // of the C++ parameters.
  static const InterfaceInfo table{
      "ILocalCommander",
      kLocalCommander.dispatchIid,
      {
          Method<&C::ExecCmd>("ExecCmd", 1, {"cmdline"}),
          PropertyGet<&C::GetCurrentDirectory>("CurrentDirectory", 2),
          PropertyPut<&C::PutCurrentDirectory>("CurrentDirectory", 2),
          Method<&C::GetIpAddress>("GetIpAddress", 3),
          Method<&C::CheckDomainLogon>("CheckDomainLogon", 4,
                                       {"userid", "passwd", "domain", "mode"}),
      }};
  return table;
}

}  // namespace sendaro
