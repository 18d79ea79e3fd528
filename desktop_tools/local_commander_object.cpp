#include "local_commander_object.h"

#include "boundary/class_identities.h"
#include "local_commander_members.h"

namespace sendaro {

using namespace boundary;

const ClassInfo& LocalCommanderObject::Class() {
  static const ClassInfo info{kLocalCommander.name, kLocalCommander.clsid,
                              &LocalCommanderDispatch(), nullptr};
  return info;
}

}  // namespace sendaro
