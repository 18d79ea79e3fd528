#pragma once
// Events declared once. A declaration names an event, its identifier and its parameters (names and
// C++ types); the event interface's table and the values of each raise follow from it, converted
// by the same traits as members' results (a NarrowText goes out as a BSTR from the ANSI code page,
// nullopt as a null string).
#include <array>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "boundary/objects/binding.h"

namespace boundary {

template <typename... Params>
struct EventDeclaration {
  std::string_view name;
  DISPID id = 0;
  std::array<std::string_view, sizeof...(Params)> paramNames{};

  // The event's entry in its interface's table (never invoked through it).
  MemberInfo Entry() const { return Entry(std::index_sequence_for<Params...>()); }

  // The arguments of one raise, in the parameters' order.
  std::array<Variant, sizeof...(Params)> Arguments(
      const std::type_identity_t<Params>&... values) const {
    return {ResultTraits<Params>::To(values)...};
  }

 private:
  template <size_t... I>
  MemberInfo Entry(std::index_sequence<I...>) const {
    return {name,
            id,
            MemberKind::Method,
            {ParamInfo{paramNames[I], ResultTraits<Params>::type, ParamDir::In}...},
            ResultTraits<void>::type,
            nullptr};
  }
};

// An event interface's table, from its events' declarations.
template <typename... Events>
InterfaceInfo EventInterface(std::string_view name, const IID& iid, const Events&... events) {
  return {name, iid, {events.Entry()...}};
}

// What a component's logic raises its declared events through: the object around it, which hands
// them to the connected sinks.
class EventRaiser {
 public:
  template <typename... Params>
  void Raise(const EventDeclaration<Params...>& event,
             const std::type_identity_t<Params>&... values) {
    std::array<Variant, sizeof...(Params)> args = event.Arguments(values...);
    Deliver(event.id, args);
  }

 protected:
  ~EventRaiser() = default;

 private:
  virtual void Deliver(DISPID id, std::span<const Variant> args) = 0;
};

}  // namespace boundary
