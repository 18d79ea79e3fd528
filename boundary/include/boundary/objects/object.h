#pragma once
// Reference-counted objects and the per-module object and lock counts.
#include <atomic>
#include <tuple>
#include <utility>

#include "boundary/objects/com_ptr.h"

namespace boundary {

// Counts belong to the module that links this copy of the layer, which is what unloading asks.
void ModuleObjectCreated();
void ModuleObjectDestroyed();
void ModuleLock();
void ModuleUnlock();
int32_t ModuleObjectCount();
// S_OK when no object and no lock is outstanding, S_FALSE otherwise.
HRESULT ModuleCanUnloadNow();

// Implements IUnknown for a class over its interface list. QueryInterface answers IUnknown and each
// listed interface's iid; a class adds further identifiers (a dispatch interface's own iid, say)
// by overriding QueryExtra. The object counts as a live object of its module.
template <typename... Interfaces>
class ComObject : public Interfaces... {
 public:
  ComObject() { ModuleObjectCreated(); }
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;
  virtual ~ComObject() { ModuleObjectDestroyed(); }

  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid == IUnknown::iid) {
      *object = static_cast<IUnknown*>(static_cast<First*>(this));
    } else {
      ((iid == Interfaces::iid && (*object = static_cast<Interfaces*>(this))) || ...);
    }
    if (!*object) *object = QueryExtra(iid);
    if (!*object) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override {
    uint32_t left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  IUnknown* Identity() { return static_cast<IUnknown*>(static_cast<First*>(this)); }

 protected:
  // Further interfaces by identifier; return the interface pointer or nullptr.
  virtual void* QueryExtra(const IID&) { return nullptr; }

 private:
  using First = std::tuple_element_t<0, std::tuple<Interfaces...>>;
  std::atomic<uint32_t> refs_{0};
};

// Creates an object of a ComObject class and hands out its first reference.
template <typename T, typename... A>
ComPtr<T> MakeObject(A&&... args) {
  return ComPtr<T>(new T(std::forward<A>(args)...));
}

}  // namespace boundary
