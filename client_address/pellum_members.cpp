/*
 * Builds the tables that tie dispatch names and ids to CPellumCtrl's methods. Each is a
 * function-local static, built on the first call and then shared, so the pointers
 * PellumObject::Class keeps to them stay valid.
 */
#include "pellum_members.h"

#include "boundary/objects/binding.h"
#include "boundary/objects/event_declaration.h"
#include "pellum_identities.h"

namespace pellum {

using namespace boundary;

const InterfaceInfo& PellumDispatch() {
  static const InterfaceInfo table{"_DPellum",
                                   kPellumCtrl.dispatchIid,
                                   {
                                       Method<&CPellumCtrl::GetIP>("GetIP", 1),
                                       Method<&CPellumCtrl::AboutBox>("AboutBox", DISPID_ABOUTBOX),
                                   }};
  return table;
}

const InterfaceInfo& PellumEventsTable() {
  static const InterfaceInfo table = EventInterface("_DPellumEvents", kPellumCtrl.eventsIid);
  return table;
}

}  // namespace pellum
