#include "boundary/creation.h"

#include <dlfcn.h>

#include <map>
#include <mutex>

#include "boundary/apartment.h"
#include "boundary/registration.h"

namespace boundary {
namespace {

void SetError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

std::mutex g_modulesMutex;
std::map<std::string, ModuleEntryPoints> g_modules;

}  // namespace

HRESULT ResolveClassId(const RegistryStore& store, std::string_view name, CLSID* clsid) {
  if (!clsid) return E_POINTER;
  if (!name.empty() && name.front() == '{') {
    std::optional<GUID> parsed = ParseGuid(name);
    if (!parsed) return CO_E_CLASSSTRING;
    *clsid = *parsed;
    return S_OK;
  }
  std::string progId(name);
  // A version-independent ProgID names its current version; follow at most a few hops.
  for (int hop = 0; hop < 4 && !progId.empty(); ++hop) {
    if (std::optional<std::string> text = store.GetValue(progId + "\\CLSID")) {
      std::optional<GUID> parsed = ParseGuid(*text);
      if (!parsed) return CO_E_CLASSSTRING;
      *clsid = *parsed;
      return S_OK;
    }
    std::optional<std::string> current = store.GetValue(progId + "\\CurVer");
    if (!current || *current == progId) break;
    progId = *current;
  }
  return CO_E_CLASSSTRING;
}

HRESULT LoadModule(const std::string& path, ModuleEntryPoints* entryPoints, std::string* error) {
  std::lock_guard lock(g_modulesMutex);
  if (auto found = g_modules.find(path); found != g_modules.end()) {
    *entryPoints = found->second;
    return S_OK;
  }
  // Modules stay loaded for the life of the process, as their objects may be anywhere.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    SetError(error, "cannot load module " + path + ": " + (why ? why : "unknown error"));
    return CO_E_DLLNOTFOUND;
  }
  ModuleEntryPoints loaded;
  loaded.getClassObject =
      reinterpret_cast<decltype(loaded.getClassObject)>(dlsym(handle, "DllGetClassObject"));
  loaded.canUnloadNow =
      reinterpret_cast<decltype(loaded.canUnloadNow)>(dlsym(handle, "DllCanUnloadNow"));
  loaded.registerServer =
      reinterpret_cast<decltype(loaded.registerServer)>(dlsym(handle, "DllRegisterServer"));
  loaded.unregisterServer =
      reinterpret_cast<decltype(loaded.unregisterServer)>(dlsym(handle, "DllUnregisterServer"));
  if (!loaded.getClassObject || !loaded.canUnloadNow || !loaded.registerServer ||
      !loaded.unregisterServer) {
    SetError(error, "module " + path + " lacks a module entry point");
    dlclose(handle);
    return CO_E_ERRORINDLL;
  }
  g_modules[path] = loaded;
  *entryPoints = loaded;
  return S_OK;
}

HRESULT GetClassObject(const RegistryStore& store, const CLSID& clsid,
                       ComPtr<IClassFactory>* factory, std::string* error) {
  std::optional<std::string> path = store.GetValue(ClassKey(clsid) + "\\InprocServer32");
  if (!path || path->empty()) {
    SetError(error, "class " + ToString(clsid) + " is not registered");
    return REGDB_E_CLASSNOTREG;
  }
  ModuleEntryPoints module;
  HRESULT hr = LoadModule(*path, &module, error);
  if (Failed(hr)) return hr;
  hr = module.getClassObject(clsid, IClassFactory::iid, factory->PutVoid());
  if (Failed(hr)) {
    SetError(error, "module " + *path + " does not serve class " + ToString(clsid));
    return hr;
  }
  if (ComPtr<IRuntimeBinding> binding = factory->As<IRuntimeBinding>())
    binding->Bind(LocalRuntime());
  return S_OK;
}

HRESULT CreateObject(const RegistryStore& store, std::string_view name, ComPtr<IUnknown>* object,
                     std::string* error) {
  CLSID clsid;
  HRESULT hr = ResolveClassId(store, name, &clsid);
  if (Failed(hr)) {
    SetError(error, "invalid class string: " + std::string(name));
    return hr;
  }
  ComPtr<IClassFactory> factory;
  hr = GetClassObject(store, clsid, &factory, error);
  if (Failed(hr)) return hr;
  hr = factory->CreateInstance(nullptr, IUnknown::iid, object->PutVoid());
  if (Failed(hr)) SetError(error, "class " + ToString(clsid) + " failed to create an object");
  return hr;
}

}  // namespace boundary
