/*
 * Ties the CPlayBackX logic to the embedding base and its member tables.
 */
#include "playbackx_object.h"

#include "ombrix_identities.h"
#include "playbackx_members.h"

namespace ombrix {

using namespace boundary;

namespace {

// Invisible at run time (0x20591).
constexpr uint32_t kMiscStatus = 132497;

}  // namespace

// The base is constructed before m_ctrl, so its constructor may keep this address but not use the
// object.
PlayBackXObject::PlayBackXObject() : EmbeddedObject(Class(), &m_ctrl, kMiscStatus) {}

PlayBackXObject::~PlayBackXObject() {
  // Runs while m_ctrl and the base are still alive.
  DisconnectSinks();
}

const ClassInfo& PlayBackXObject::Class() {
  static const ClassInfo info{kPlayBackX.name, kPlayBackX.clsid, &PlayBackXDispatch(),
                              &PlayBackXEventsTable()};
  return info;
}

}  // namespace ombrix
