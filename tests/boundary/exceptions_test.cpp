// No C++ exception leaves the layer: a member, an argument's conversion or a class's constructor
// that throws fails its call with a code instead.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "boundary/objects/automation_object.h"
#include "boundary/objects/binding.h"
#include "boundary/registration/module.h"

namespace boundary {

// An argument type whose conversion runs out of memory, as converting a long text may.
struct Exhausting {};
template <>
struct ArgTraits<Exhausting> {
  static constexpr VARTYPE type = VT_BSTR;
  static HRESULT From(const Variant&, Exhausting&) { throw std::bad_alloc(); }
};

namespace {

class Thrower {
 public:
  int32_t OutOfMemory(NarrowText) { throw std::bad_alloc(); }
  int32_t Fails() { throw std::runtime_error("the disk is on fire"); }
  void ThrowsAnything() { throw 42; }
  int32_t Converts(Exhausting) {
    ++ran;
    return 1;
  }
  Result<BStr> FailsInResult() { throw std::length_error("too long"); }
  int32_t Works() { return 7; }

  int ran = 0;
};

const InterfaceInfo& ThrowerTable() {
  static const InterfaceInfo table{"IThrower",
                                   MakeGuid("{6A0B3C1D-2E4F-4A58-9B6C-7D8E9F0A1B2C}"),
                                   {
                                       Method<&Thrower::OutOfMemory>("OutOfMemory", 1, {"text"}),
                                       Method<&Thrower::Fails>("Fails", 2),
                                       Method<&Thrower::ThrowsAnything>("ThrowsAnything", 3),
                                       Method<&Thrower::Converts>("Converts", 4, {"value"}),
                                       Method<&Thrower::FailsInResult>("FailsInResult", 5),
                                       Method<&Thrower::Works>("Works", 6),
                                   }};
  return table;
}

const ClassInfo kThrowerClass{"Thrower", MakeGuid("{6A0B3C1D-2E4F-4A58-9B6C-7D8E9F0A1B2D}"),
                              &ThrowerTable(), nullptr};

class ThrowerObject final : public AutomationObject<> {
 public:
  ThrowerObject() : AutomationObject(kThrowerClass, &logic) {}
  Thrower logic;
};

TEST(Exceptions, AThrowingMemberFailsItsCallWithACode) {
  struct Case {
    const char* member;
    std::vector<Variant> args;
    HRESULT code;  // as the script sees it
    std::u16string description;
  };
  const std::vector<Case> cases = {
      {"OutOfMemory", {Variant(u"notepad")}, E_OUTOFMEMORY, u""},
      {"Fails", {}, E_FAIL, u"the disk is on fire"},
      {"ThrowsAnything", {}, E_FAIL, u""},
      {"Converts", {Variant(u"text")}, E_OUTOFMEMORY, u""},
      {"FailsInResult", {}, E_FAIL, u"too long"},
      {"Works", {}, S_OK, u""},
  };
  ComPtr<ThrowerObject> object = MakeObject<ThrowerObject>();
  for (const Case& c : cases) {
    Variant result;
    ExcepInfo excep;
    HRESULT code = S_OK;
    EXPECT_NO_THROW(code = CallByName(object.Get(), FromUtf8(c.member), DISPATCH_METHOD, c.args,
                                      &result, &excep))
        << c.member;
    EXPECT_EQ(code, c.code) << c.member;
    EXPECT_EQ(excep.description, c.description) << c.member;
  }
  // The member whose argument could not be converted never ran.
  EXPECT_EQ(object->logic.ran, 0);
  // The object is still usable after its members threw.
  Variant result;
  EXPECT_EQ(CallByName(object.Get(), u"Works", DISPATCH_METHOD, {}, &result), S_OK);
  EXPECT_EQ(result, Variant(int32_t{7}));
  // Without a place for the text, a failure is plain E_FAIL.
  Thrower self;
  EXPECT_EQ(InvokeMember(ThrowerTable(), &self, 2, DISPATCH_METHOD, {}, nullptr, nullptr), E_FAIL);
}

// A class whose constructor throws, as making an object may when memory runs out.
template <typename E>
HRESULT CreateThrowing(const IID&, void**) {
  throw E("no room");
}
template <>
HRESULT CreateThrowing<std::bad_alloc>(const IID&, void**) {
  throw std::bad_alloc();
}

TEST(Exceptions, AClassFactoryWhoseObjectCannotBeMadeFailsTheCreation) {
  constexpr ClassIdentity kThrowing{.name = "Throwing",
                                    .clsid = MakeGuid("{6A0B3C1D-2E4F-4A58-9B6C-7D8E9F0A1B2E}"),
                                    .factoryProgId = "Test.Throwing.1",
                                    .typeName = "Throwing Class",
                                    .style = RegistrationStyle::Automation};
  struct Case {
    CreateFunction create;
    HRESULT code;
  };
  for (const Case& c : {Case{&CreateThrowing<std::bad_alloc>, E_OUTOFMEMORY},
                        Case{&CreateThrowing<std::runtime_error>, E_FAIL}}) {
    const ClassEntry classes[] = {{&kThrowing, c.create}};
    const ModuleDefinition module{classes, nullptr};
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(ModuleGetClassObject(module, kThrowing.clsid, IClassFactory::iid, factory.PutVoid()),
              S_OK);
    void* object = reinterpret_cast<void*>(1);
    HRESULT code = S_OK;
    EXPECT_NO_THROW(code = factory->CreateInstance(nullptr, IDispatch::iid, &object));
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(object, nullptr);
  }
}

}  // namespace
}  // namespace boundary
