// The agent control module: its classes and entry points.
#include "boundary/registration/module.h"

#include "corvane_identities.h"
#include "corvane_object.h"
#include "corvane_prop_page.h"

namespace corvane {
namespace {

const boundary::ClassEntry kClasses[] = {
    {&kCorvaneCtrl, &boundary::CreateInstanceOf<CorvaneObject>},
    {&kCorvanePropPage, &boundary::CreateInstanceOf<CCorvanePropPage>},
};

const boundary::ModuleDefinition kModule{kClasses, &kCorvaneTypeLib};

}  // namespace
}  // namespace corvane

AGENTDESK_MODULE_ENTRY_POINTS(corvane::kModule)
