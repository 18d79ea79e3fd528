#pragma once
// Connection points: the sinks connected to an object's event interface, and raising events.
#include <vector>

#include "boundary/apartments/apartment.h"
#include "boundary/apartments/mutex.h"
#include "boundary/objects/dispatch.h"

namespace boundary {

struct IConnectionPoint : IUnknown {
  static constexpr IID iid = MakeGuid("{B196B286-BAB4-101A-B69C-00AA00341D07}");
  virtual HRESULT GetConnectionInterface(IID* iid) = 0;
  // The sink must answer IDispatch; the cookie is never 0.
  virtual HRESULT Advise(IUnknown* sink, uint32_t* cookie) = 0;
  virtual HRESULT Unadvise(uint32_t cookie) = 0;
};

struct IConnectionPointContainer : IUnknown {
  static constexpr IID iid = MakeGuid("{B196B284-BAB4-101A-B69C-00AA00341D07}");
  virtual HRESULT FindConnectionPoint(const IID& iid, IConnectionPoint** point) = 0;
  virtual std::vector<ComPtr<IConnectionPoint>> EnumConnectionPoints() = 0;
};

// One event interface of an object. Its references count on the owning object.
class ConnectionPoint final : public IConnectionPoint {
 public:
  ConnectionPoint(IUnknown& owner, const InterfaceInfo& events) : owner_(owner), events_(events) {}

  HRESULT QueryInterface(const IID& iid, void** object) override;
  uint32_t AddRef() override { return owner_.AddRef(); }
  uint32_t Release() override { return owner_.Release(); }
  HRESULT GetConnectionInterface(IID* iid) override;
  HRESULT Advise(IUnknown* sink, uint32_t* cookie) override EXCLUDES(mutex_);
  HRESULT Unadvise(uint32_t cookie) override EXCLUDES(mutex_);

  const InterfaceInfo& Events() const { return events_; }

  // Calls every sink in the order they connected, each on the apartment that connected it (the
  // caller waits for marshalled calls). A failing sink does not keep the others from being called;
  // sinks may connect and disconnect while it runs.
  void Raise(DISPID id, std::span<const Variant> args = {}) EXCLUDES(mutex_);
  size_t SinkCount() EXCLUDES(mutex_);
  void UnadviseAll() EXCLUDES(mutex_);

 private:
  struct Connection {
    uint32_t cookie;
    ComPtr<IDispatch> sink;
    ComPtr<IApartment> apartment;
  };

  IUnknown& owner_;
  const InterfaceInfo& events_;
  Mutex mutex_;  // held only to copy or change the list
  std::vector<Connection> connections_ GUARDED_BY(mutex_);
  uint32_t nextCookie_ GUARDED_BY(mutex_) = 1;
};

}  // namespace boundary
