/*
 * Keeps the sinks connected to an event source and calls them when an event is raised. Advise adds
 * a sink and returns a cookie, which Unadvise takes to remove it. The list is guarded by a mutex,
 * but sinks are called and released outside it, since their code may come back to this object.
 */
#include "boundary/objects/events.h"

#include <algorithm>

namespace boundary {

HRESULT ConnectionPoint::QueryInterface(const IID& iid, void** object) {
  if (!object) return E_POINTER;
  if (iid == IUnknown::iid || iid == IConnectionPoint::iid) {
    *object = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

HRESULT ConnectionPoint::GetConnectionInterface(IID* iid) {
  if (!iid) return E_POINTER;
  *iid = events_.iid;
  return S_OK;
}

HRESULT ConnectionPoint::Advise(IUnknown* sink, uint32_t* cookie) {
  if (!sink || !cookie) return E_POINTER;
  *cookie = 0;
  // Asked before the lock is taken, because it runs the sink's code. A sink without IDispatch is
  // refused, and the cookie stays 0.
  ComPtr<IDispatch> dispatch = QueryAs<IDispatch>(sink);
  if (!dispatch) return CONNECT_E_CANNOTCONNECT;
  MutexLock lock(mutex_);
  *cookie = nextCookie_++;
  // The current apartment is stored so that Raise can call the sink back where it was connected.
  connections_.push_back({*cookie, std::move(dispatch), CurrentApartment()});
  return S_OK;
}

HRESULT ConnectionPoint::Unadvise(uint32_t cookie) {
  Connection dropped{};
  {
    MutexLock lock(mutex_);
    auto found = std::find_if(connections_.begin(), connections_.end(),
                              [cookie](const Connection& c) { return c.cookie == cookie; });
    if (found == connections_.end()) return CONNECT_E_NOCONNECTION;
    dropped = std::move(*found);
    connections_.erase(found);
  }
  // `dropped` releases the sink here, outside the lock: its release may call back into the point.
  return S_OK;
}

void ConnectionPoint::Raise(DISPID id, std::span<const Variant> args) {
  std::vector<Connection> sinks;
  {
    MutexLock lock(mutex_);
    // The copy lets sinks connect or disconnect during the event. A sink added meanwhile is not
    // called for this event.
    sinks = connections_;
  }
  for (const Connection& connection : sinks) {
    {
      // A sink disconnected by an earlier sink of this same event is not called.
      MutexLock lock(mutex_);
      if (std::none_of(connections_.begin(), connections_.end(),
                       [&](const Connection& c) { return c.cookie == connection.cookie; }))
        continue;
    }
    auto call = [&] {
      Variant ignored;
      ExcepInfo excep;
      // The outcome is ignored, so a sink that returns a failure does not keep the event from the
      // others.
      connection.sink->Invoke(id, DISPATCH_METHOD, args, &ignored, &excep);
    };
    // A sink from another apartment is called through that apartment; one with no apartment is
    // called directly on this thread.
    if (connection.apartment && !connection.apartment->IsApartmentThread())
      connection.apartment->Call(call);
    else
      call();
  }
}

size_t ConnectionPoint::SinkCount() {
  MutexLock lock(mutex_);
  return connections_.size();
}

void ConnectionPoint::UnadviseAll() {
  std::vector<Connection> dropped;
  {
    MutexLock lock(mutex_);
    // Empties the list under the lock; the sinks are released when `dropped` goes out of scope,
    // after the lock is gone.
    dropped.swap(connections_);
  }
}

}  // namespace boundary
