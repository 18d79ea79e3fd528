#pragma once
// What every component object shares: IDispatch over its class's member table (the members run
// on the object's logic), IProvideClassInfo, and IConnectionPointContainer with the class's one
// event interface (none when the class raises no events). Members run on the page thread that made
// the object; a call from any other thread fails with RPC_E_WRONG_THREAD.
#include <memory>

#include "boundary/apartments/page_thread_checker.h"
#include "boundary/objects/events.h"
#include "boundary/objects/object.h"

namespace boundary {

template <typename... Extra>
class AutomationObject
    : public ComObject<IDispatch, IConnectionPointContainer, IProvideClassInfo, Extra...> {
 public:
  // `target` is what the member table's entries run on; it need not be built yet.
  AutomationObject(const ClassInfo& info, void* target)
      : info_(info),
        target_(target),
        events_(info.events ? std::make_unique<ConnectionPoint>(*this->Identity(), *info.events)
                            : nullptr) {}
  ~AutomationObject() override { DisconnectSinks(); }

  // A class without events does not answer IConnectionPointContainer at all.
  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (!events_ && iid == IConnectionPointContainer::iid) {
      if (object) *object = nullptr;
      return E_NOINTERFACE;
    }
    return ComObject<IDispatch, IConnectionPointContainer, IProvideClassInfo,
                     Extra...>::QueryInterface(iid, object);
  }

  HRESULT GetIDsOfNames(std::u16string_view name, DISPID* id) override {
    return GetIdOfName(*info_.dispatch, name, id);
  }
  HRESULT Invoke(DISPID id, uint16_t flags, std::span<const Variant> args, Variant* result,
                 ExcepInfo* excep) override {
    if (!pageThread_.OnPageThread()) return RPC_E_WRONG_THREAD;
    // A member may make the page release the object; it lives until the call is over.
    ComPtr<IUnknown> alive(this->Identity());
    return InvokeMember(*info_.dispatch, target_, id, flags, args, result, excep);
  }
  const InterfaceInfo* GetTypeInfo() override { return info_.dispatch; }

  HRESULT FindConnectionPoint(const IID& iid, IConnectionPoint** point) override {
    if (!point) return E_POINTER;
    *point = nullptr;
    if (!events_ || iid != info_.events->iid) return CONNECT_E_NOCONNECTION;
    events_->AddRef();
    *point = events_.get();
    return S_OK;
  }
  std::vector<ComPtr<IConnectionPoint>> EnumConnectionPoints() override {
    if (!events_) return {};
    return {ComPtr<IConnectionPoint>(events_.get())};
  }

  const ClassInfo* GetClassInfo() override { return &info_; }

 protected:
  // The class's own dispatch interface identifier answers as IDispatch.
  void* QueryExtra(const IID& iid) override {
    return iid == info_.dispatch->iid ? static_cast<IDispatch*>(this) : nullptr;
  }
  // Lets every sink go. A class whose logic may still raise while it is torn down calls this first
  // in its destructor, so that nothing reaches the page from a half-destroyed object.
  void DisconnectSinks() {
    if (events_) events_->UnadviseAll();
  }
  // Raises an event of the class's event interface (see ConnectionPoint::Raise).
  void RaiseEvent(DISPID id, std::span<const Variant> args = {}) {
    if (events_) events_->Raise(id, args);
  }

 private:
  const ClassInfo& info_;
  void* target_;
  std::unique_ptr<ConnectionPoint> events_;
  PageThreadChecker pageThread_;
};

}  // namespace boundary
