// The agent control module: its classes and entry points.
#include "boundary/module.h"

#include "corvane_object.h"
#include "corvane_prop_page.h"

namespace corvane {
namespace {

const boundary::ClassEntry kClasses[] = {
    {&boundary::kCorvaneCtrl, &boundary::CreateInstanceOf<CorvaneObject>},
    {&boundary::kCorvanePropPage, &boundary::CreateInstanceOf<CCorvanePropPage>},
};

const boundary::ModuleDefinition kModule{kClasses, &boundary::kCorvaneTypeLib};

}  // namespace
}  // namespace corvane

AGENTDESK_MODULE_ENTRY_POINTS(corvane::kModule)
