/*
 * Describes the LocalCommander class once, on first use; the null stands where an event table
 * would go.
 */
#include "local_commander_object.h"

#include "local_commander_members.h"
#include "sendaro_identities.h"

namespace sendaro {

using namespace boundary;

const ClassInfo& LocalCommanderObject::Class() {
  static const ClassInfo info{kLocalCommander.name, kLocalCommander.clsid,
                              &LocalCommanderDispatch(), nullptr};
  return info;
}

}  // namespace sendaro
