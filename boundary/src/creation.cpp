/*
 * Turns a class name into a live object. The name is resolved to a class identifier, the registry
 * store gives the module path for that class, the module is checked and loaded, and its class
 * factory creates the object. Each step passes its failure code up, usually with a message in the
 * optional `error` string. Loaded modules are shared by the whole process through one table
 * guarded by a mutex.
 */
#include "boundary/registration/creation.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "boundary/apartments/apartment.h"
#include "boundary/apartments/mutex.h"
#include "boundary/registration/registration.h"

namespace boundary {
namespace {

// Callers may pass a null `error` when they want just the code.
void SetError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

Mutex g_modulesMutex;
std::map<std::string, ModuleEntryPoints> g_modules GUARDED_BY(g_modulesMutex);

// Whether the file at `path` may be loaded as code: named by an absolute path (a relative one
// would be found from whichever folder is current), a regular file, and not writable by group or
// others. Checked before dlopen, as loading runs the library's constructors.
HRESULT CheckModuleFile(const std::string& path, std::string* error) {
  if (!path.starts_with('/')) {
    SetError(error, "module " + path + " is not an absolute path; only absolute paths are loaded");
    return CO_E_DLLNOTFOUND;
  }
  struct stat info {};
  // stat follows symbolic links, so the type and mode tested below are those of the target.
  if (::stat(path.c_str(), &info) != 0) {
    SetError(error, "cannot load module " + path + ": " + std::strerror(errno));
    return CO_E_DLLNOTFOUND;
  }
  if (!S_ISREG(info.st_mode)) {
    SetError(error, "module " + path + " is not a regular file");
    return CO_E_DLLNOTFOUND;
  }
  if (info.st_mode & (S_IWGRP | S_IWOTH)) {
    char mode[16];
    // The mask drops the file type bits, so a regular file with mode 0100664 is shown as 0664.
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    SetError(error, "module " + path + " is writable by group or others (mode " + mode +
                        "); it is not loaded");
    return E_ACCESSDENIED;
  }
  return S_OK;
}

}  // namespace

// A name that starts with '{' must parse as a GUID and never reaches the store; other names are
// looked up as ProgIDs. CO_E_CLASSSTRING comes back without a message from here, and CreateObject
// adds one.
HRESULT ResolveClassId(const RegistryStore& store, std::string_view name, CLSID* clsid,
                       std::string* error) {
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
    std::optional<std::string> text;
    HRESULT hr = store.LookUp(progId + "\\CLSID", "", &text, error);
    if (Failed(hr)) return hr;
    if (text) {
      std::optional<GUID> parsed = ParseGuid(*text);
      // A CLSID value that is present but malformed ends the search; CurVer is followed only when
      // there is no CLSID value.
      if (!parsed) return CO_E_CLASSSTRING;
      *clsid = *parsed;
      return S_OK;
    }
    std::optional<std::string> current;
    hr = store.LookUp(progId + "\\CurVer", "", &current, error);
    if (Failed(hr)) return hr;
    // A name that points to itself would go nowhere. Longer cycles are ended by the hop limit: at
    // most four names, the first included, are looked up for a CLSID.
    if (!current || *current == progId) break;
    progId = *current;
  }
  return CO_E_CLASSSTRING;
}

// The lock is held from the lookup to the insert, so two threads asking for the same path cannot
// both load it. The key is the path text, and a path already in the table is not checked again.
HRESULT LoadModule(const std::string& path, ModuleEntryPoints* entryPoints, std::string* error) {
  MutexLock lock(g_modulesMutex);
  if (auto found = g_modules.find(path); found != g_modules.end()) {
    *entryPoints = found->second;
    return S_OK;
  }
  if (HRESULT hr = CheckModuleFile(path, error); Failed(hr)) return hr;
  // Modules stay loaded for the life of the process, as their objects may be anywhere.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // dlerror may return null, which must not be appended to a string.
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
  // All four entry points are required, so users of the table need no null checks. A module that
  // lacks one is closed and left out of the table, and a later call starts afresh.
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
  std::optional<std::string> path;
  if (HRESULT hr = store.LookUp(ClassKey(clsid) + "\\InprocServer32", "", &path, error); Failed(hr))
    return hr;
  // A missing key value and an empty path both count as not registered.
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
  // The binding is optional: a factory that does not offer this interface is returned as it is. It
  // happens before the caller gets the factory, and so before CreateObject asks for an instance.
  if (ComPtr<IRuntimeBinding> binding = factory->As<IRuntimeBinding>())
    binding->Bind(LocalRuntime());
  return S_OK;
}

HRESULT CreateObject(const RegistryStore& store, std::string_view name, ComPtr<IUnknown>* object,
                     std::string* error) {
  CLSID clsid;
  HRESULT hr = ResolveClassId(store, name, &clsid, error);
  // Set here because this is where the name as the caller gave it is at hand. Other failures keep
  // the message of the step that failed.
  if (hr == CO_E_CLASSSTRING) SetError(error, "invalid class string: " + std::string(name));
  if (Failed(hr)) return hr;
  ComPtr<IClassFactory> factory;
  hr = GetClassObject(store, clsid, &factory, error);
  if (Failed(hr)) return hr;
  // The null first argument means that the object is not aggregated into another one.
  hr = factory->CreateInstance(nullptr, IUnknown::iid, object->PutVoid());
  if (Failed(hr)) SetError(error, "class " + ToString(clsid) + " failed to create an object");
  return hr;
}

}  // namespace boundary
