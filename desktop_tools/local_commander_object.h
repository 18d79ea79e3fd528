#pragma once
// LocalCommander as the page sees it: dispatch around CLocalCommander.
#include "boundary/objects/automation_object.h"
#include "boundary/objects/dispatch.h"
#include "boundary/objects/object.h"
#include "local_commander.h"

namespace sendaro {

class LocalCommanderObject final : public boundary::AutomationObject<> {
 public:
  LocalCommanderObject() : AutomationObject(Class(), &m_commander) {}
  static const boundary::ClassInfo& Class();

 private:
  CLocalCommander m_commander;
};

}  // namespace sendaro
