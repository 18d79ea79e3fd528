#pragma once
// Creating objects by ProgID or class identifier through the registry, loading their modules.
#include <string>
#include <string_view>

#include "boundary/registration/module.h"
#include "boundary/registration/registry_store.h"

namespace boundary {

// "{CLSID}", a versioned ProgID, or a version-independent ProgID (followed through CurVer).
// CO_E_CLASSSTRING when the name is not registered; another failure, with `error` naming the store
// and the cause, when the store cannot be read or is not trusted (RegistryStore::LookUp).
HRESULT ResolveClassId(const RegistryStore& store, std::string_view name, CLSID* clsid,
                       std::string* error = nullptr);

// Loads the class's module (once per process), binds it to this runtime and asks it for the
// class factory. `error` says what went wrong: REGDB_E_CLASSNOTREG when the class has no module,
// the store's own failure when it cannot be read or is not trusted.
HRESULT GetClassObject(const RegistryStore& store, const CLSID& clsid,
                       ComPtr<IClassFactory>* factory, std::string* error = nullptr);

HRESULT CreateObject(const RegistryStore& store, std::string_view name, ComPtr<IUnknown>* object,
                     std::string* error = nullptr);

// The module entry points of a shared library, loaded once per process.
struct ModuleEntryPoints {
  HRESULT (*getClassObject)(const CLSID&, const IID&, void**) = nullptr;
  HRESULT (*canUnloadNow)() = nullptr;
  HRESULT (*registerServer)() = nullptr;
  HRESULT (*unregisterServer)() = nullptr;
};
// Only a regular file named by an absolute path and not writable by group or others is loaded;
// anything else is refused before any of its code runs (CO_E_DLLNOTFOUND, E_ACCESSDENIED).
HRESULT LoadModule(const std::string& path, ModuleEntryPoints* entryPoints,
                   std::string* error = nullptr);

}  // namespace boundary
