#pragma once
// A module's class factories and its four entry points.
#include <span>
#include <string>

#include "boundary/objects/object.h"
#include "boundary/registration/class_identities.h"
#include "boundary/registration/registry_store.h"

namespace boundary {

struct IClassFactory : IUnknown {
  static constexpr IID iid = MakeGuid("{00000001-0000-0000-C000-000000000046}");
  virtual HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) = 0;
  virtual HRESULT LockServer(bool lock) = 0;
};

// Makes a new object of one class and hands out the asked-for interface.
using CreateFunction = HRESULT (*)(const IID& iid, void** object);

struct ClassEntry {
  const ClassIdentity* identity;
  CreateFunction create;
};

template <typename T>
HRESULT CreateInstanceOf(const IID& iid, void** object) {
  ComPtr<T> instance = MakeObject<T>();
  return instance->QueryInterface(iid, object);
}

struct ModuleDefinition {
  std::span<const ClassEntry> classes;  // the classes this module serves and registers
  const TypeLibIdentity* typeLib;
  // Entries beyond those of the classes and the type library (component categories, say).
  HRESULT (*registerExtra)(RegistryStore& store, const std::string& modulePath) = nullptr;
  HRESULT (*unregisterExtra)(RegistryStore& store) = nullptr;
};

HRESULT ModuleGetClassObject(const ModuleDefinition& module, const CLSID& clsid, const IID& iid,
                             void** object);
// Registers the type library, then each class; on a failure what was written is taken back.
HRESULT ModuleRegister(const ModuleDefinition& module);
HRESULT ModuleUnregister(const ModuleDefinition& module);

// The file this copy of the layer was linked into (the module's own path).
std::string ModulePath();

}  // namespace boundary

// Defines the module's four exported entry points over `definition` (a ModuleDefinition).
#define AGENTDESK_MODULE_ENTRY_POINTS(definition)                                             \
  extern "C" __attribute__((visibility("default"))) boundary::HRESULT DllGetClassObject(      \
      const boundary::CLSID& clsid, const boundary::IID& iid, void** object) {                \
    return boundary::ModuleGetClassObject(definition, clsid, iid, object);                    \
  }                                                                                           \
  extern "C" __attribute__((visibility("default"))) boundary::HRESULT DllCanUnloadNow() {     \
    return boundary::ModuleCanUnloadNow();                                                    \
  }                                                                                           \
  extern "C" __attribute__((visibility("default"))) boundary::HRESULT DllRegisterServer() {   \
    return boundary::ModuleRegister(definition);                                              \
  }                                                                                           \
  extern "C" __attribute__((visibility("default"))) boundary::HRESULT DllUnregisterServer() { \
    return boundary::ModuleUnregister(definition);                                            \
  }
