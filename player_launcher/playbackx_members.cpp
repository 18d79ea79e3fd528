#include "playbackx_members.h"

#include "boundary/objects/binding.h"
#include "boundary/objects/event_declaration.h"
#include "ombrix_identities.h"

namespace ombrix {

using namespace boundary;

// A dual interface: the call's own result is S_OK and the [out,retval] long is the script's value.
const InterfaceInfo& PlayBackXDispatch() {
  static const InterfaceInfo table{
      "IPlayBackX",
      kPlayBackX.dispatchIid,
      {
          Method<&CPlayBackX::RunExe>("RunExe", 1, {"ExeName", "Params"}),
      }};
  return table;
}

const InterfaceInfo& PlayBackXEventsTable() {
  static const InterfaceInfo table = EventInterface("_IPlayBackXEvents", kPlayBackX.eventsIid);
  return table;
}

}  // namespace ombrix
