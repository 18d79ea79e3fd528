// The terminal client address control module: its two classes and entry points. Registration
// takes its own steps (component categories included), so the two registration entry
// points are the module's own; the other two hand over to the layer.
#include "boundary/registration/module.h"

#include "boundary/objects/dispatch.h"
#include "pellum_identities.h"
#include "pellum_object.h"
#include "pellum_prop_page.h"
#include "pellum_registration.h"

namespace pellum {
namespace {

const boundary::ClassEntry kClasses[] = {
    {&kPellumCtrl, &boundary::CreateInstanceOf<PellumObject>},
    {&kPellumPropPage, &boundary::CreateInstanceOf<CPellumPropPage>},
};

const boundary::ModuleDefinition kModule{kClasses, &kPellumTypeLib};

RegistrationSteps ModuleSteps() {
  return StoreRegistrationSteps(boundary::RegistryStore(boundary::RegistryStore::DefaultPath()),
                                boundary::ModulePath());
}

}  // namespace
}  // namespace pellum

#define PELLUM_EXPORT extern "C" __attribute__((visibility("default")))

PELLUM_EXPORT boundary::HRESULT DllGetClassObject(const boundary::CLSID& clsid,
                                                  const boundary::IID& iid, void** object) {
  return boundary::ModuleGetClassObject(pellum::kModule, clsid, iid, object);
}

PELLUM_EXPORT boundary::HRESULT DllCanUnloadNow() {
  return boundary::ModuleCanUnloadNow();
}

PELLUM_EXPORT boundary::HRESULT DllRegisterServer() {
  return boundary::CallGuarded([] { return pellum::RegisterPellum(pellum::ModuleSteps()); });
}

PELLUM_EXPORT boundary::HRESULT DllUnregisterServer() {
  return boundary::CallGuarded([] { return pellum::UnregisterPellum(pellum::ModuleSteps()); });
}
