/*
 * Serves class objects and self-registration for one module, driven by the class table in its
 * ModuleDefinition. ModuleGetClassObject looks a CLSID up and hands out a factory that refers to
 * the matching entry; CreateInstance on that factory later runs the entry's create function.
 * Registration writes the type library, then the classes, then the module's extra entries; a
 * failure in the last two steps is rolled back through ModuleUnregister.
 */
#include "boundary/registration/module.h"

#include <dlfcn.h>

#include "boundary/apartments/apartment.h"
#include "boundary/objects/dispatch.h"
#include "boundary/registration/registration.h"

namespace boundary {
namespace {

class ClassFactory final : public IClassFactory, public IRuntimeBinding {
 public:
  explicit ClassFactory(const ClassEntry& entry) : entry_(entry) {}

  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (!object) return E_POINTER;
    // IUnknown is answered through the IClassFactory base, so each request for it yields the same
    // pointer.
    if (iid == IUnknown::iid || iid == IClassFactory::iid)
      *object = static_cast<IClassFactory*>(this);
    else if (iid == IRuntimeBinding::iid)
      *object = static_cast<IRuntimeBinding*>(this);
    else
      *object = nullptr;
    if (!*object) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override {
    // The count is kept in a local because refs_ is gone once the object deletes itself.
    uint32_t left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    // A constructor that throws (out of memory, say) fails the creation, not the host.
    return CallGuarded([&] { return entry_.create(iid, object); });
  }
  HRESULT LockServer(bool lock) override {
    lock ? ModuleLock() : ModuleUnlock();
    return S_OK;
  }
  void Bind(IRuntime* runtime) override { BindRuntime(runtime); }

 private:
  // A reference into the module's table, which must therefore outlive each factory.
  const ClassEntry& entry_;
  std::atomic<uint32_t> refs_{0};
};

// Its address lies inside this module, so dladdr on it names this library's file rather than the
// host program's.
void ModuleAnchor() {}

HRESULT RegisterModule(const ModuleDefinition& module);
HRESULT UnregisterModule(const ModuleDefinition& module);

}  // namespace

HRESULT ModuleGetClassObject(const ModuleDefinition& module, const CLSID& clsid, const IID& iid,
                             void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  return CallGuarded([&] {
    for (const ClassEntry& entry : module.classes) {
      if (entry.identity->clsid != clsid) continue;
      // The caller's reference comes from QueryInterface; if that fails, the local pointer's
      // release frees the factory.
      ComPtr<ClassFactory> factory(new ClassFactory(entry));
      return factory->QueryInterface(iid, object);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
  });
}

HRESULT ModuleRegister(const ModuleDefinition& module) {
  return CallGuarded([&] { return RegisterModule(module); });
}

HRESULT ModuleUnregister(const ModuleDefinition& module) {
  return CallGuarded([&] { return UnregisterModule(module); });
}

namespace {

HRESULT RegisterModule(const ModuleDefinition& module) {
  RegistryStore store(RegistryStore::DefaultPath());
  std::string path = ModulePath();
  std::vector<const ClassIdentity*> classes;
  for (const ClassEntry& entry : module.classes) classes.push_back(entry.identity);
  HRESULT hr = S_OK;
  if (module.typeLib) hr = RegisterTypeLib(store, *module.typeLib, classes, path);
  if (Failed(hr)) return SELFREG_E_TYPELIB;
  for (const ClassIdentity* identity : classes) {
    hr = RegisterClass(store, *identity, path);
    if (Failed(hr)) break;
  }
  if (Succeeded(hr) && module.registerExtra) hr = module.registerExtra(store, path);
  if (Failed(hr)) {
    // The rollback's own result is dropped, so the caller learns of the registration failure. It
    // covers the whole class table, including classes the loop never reached.
    ModuleUnregister(module);
    return SELFREG_E_CLASS;
  }
  return S_OK;
}

// Carries on after a failure so that one bad key does not leave the rest behind. A later failure
// overwrites the result: if a class and the type library both fail, SELFREG_E_TYPELIB is returned.
HRESULT UnregisterModule(const ModuleDefinition& module) {
  RegistryStore store(RegistryStore::DefaultPath());
  std::vector<const ClassIdentity*> classes;
  for (const ClassEntry& entry : module.classes) classes.push_back(entry.identity);
  HRESULT result = S_OK;
  if (module.unregisterExtra && Failed(module.unregisterExtra(store))) result = SELFREG_E_CLASS;
  for (const ClassIdentity* identity : classes)
    if (Failed(UnregisterClass(store, *identity))) result = SELFREG_E_CLASS;
  if (module.typeLib && Failed(UnregisterTypeLib(store, *module.typeLib, classes)))
    result = SELFREG_E_TYPELIB;
  return result;
}

}  // namespace

// Empty when dladdr cannot place the anchor; the unresolved name when realpath fails.
std::string ModulePath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ModuleAnchor), &info) == 0 || !info.dli_fname) return {};
  char resolved[4096];
  if (realpath(info.dli_fname, resolved)) return resolved;
  return info.dli_fname;
}

}  // namespace boundary
