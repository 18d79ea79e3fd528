#pragma once
// Writing and removing the registry entries of classes and type libraries.
#include <span>
#include <string>

#include "boundary/registration/class_identities.h"
#include "boundary/registration/registry_store.h"

namespace boundary {

// The entries of one class for the module at `modulePath`, in the form its style asks for.
HRESULT RegisterClass(RegistryStore& store, const ClassIdentity& identity,
                      const std::string& modulePath);
// Removes the ProgID keys and the class's own key under CLSID; the CLSID key itself stays.
HRESULT UnregisterClass(RegistryStore& store, const ClassIdentity& identity);

// The type library of a module and the interfaces of its classes.
HRESULT RegisterTypeLib(RegistryStore& store, const TypeLibIdentity& typeLib,
                        std::span<const ClassIdentity* const> classes,
                        const std::string& modulePath);
HRESULT UnregisterTypeLib(RegistryStore& store, const TypeLibIdentity& typeLib,
                          std::span<const ClassIdentity* const> classes);

// Registry key paths.
std::string ClassKey(const CLSID& clsid);                // "CLSID\\{...}"
std::string TypeLibKey(const TypeLibIdentity& typeLib);  // "TypeLib\\{...}"
std::string InterfaceKey(const IID& iid);                // "Interface\\{...}"
// The ProgID without its final ".N" version, or "" when it has none.
std::string VersionIndependentProgId(std::string_view progId);

}  // namespace boundary
