// Every module answers DllCanUnloadNow from its own object and lock counts, and serves only its
// own classes.
#include <gtest/gtest.h>

#include "boundary/apartments/page_thread.h"
#include "boundary/registration/creation.h"
#include "support/registry_objects.h"
#include "support/scratch_registry.h"

namespace {

using namespace boundary;

// Runs one test against four modules, calling each through its entry points. ProgIDs are resolved
// to class IDs, the module hands out a class factory, and the unload answer is compared before,
// during and after the life of an object and of a lock. The test begins by requiring S_OK, so
// nothing may hold an object or lock in the module at that point.
struct Case {
  const char* module;
  const char* served;   // ProgIDs, resolved through the build tree's registry
  const char* foreign;  // a class of another module
};

CLSID Registered(const char* progId) {
  CLSID clsid;
  std::string error;
  EXPECT_EQ(ResolveClassId(RegistryStore(testsupport::RegistryPath()), progId, &clsid, &error),
            S_OK)
      << progId << ": " << error;
  return clsid;
}

class ModuleCountsTest : public ::testing::TestWithParam<Case> {};

TEST_P(ModuleCountsTest, CanUnloadOnlyWhenNoObjectOrLockIsLeft) {
  const Case& c = GetParam();
  CLSID served = Registered(c.served), foreign = Registered(c.foreign);
  ModuleEntryPoints module = testsupport::LoadBuiltModule(c.module);
  ASSERT_TRUE(module.canUnloadNow);
  ASSERT_EQ(module.canUnloadNow(), S_OK);
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(module.getClassObject(served, IClassFactory::iid, factory.PutVoid()), S_OK);
  // A factory alone keeps nothing loaded; an object or a lock does.
  EXPECT_EQ(module.canUnloadNow(), S_OK);
  // Declared outside the block so that the answer can be checked between creation and release.
  ComPtr<IUnknown> object;
  {
    PageThread page;
    page.Run([&] {
      ASSERT_EQ(factory->CreateInstance(nullptr, IUnknown::iid, object.PutVoid()), S_OK);
      EXPECT_TRUE(object.As<IDispatch>());
    });
    EXPECT_EQ(module.canUnloadNow(), S_FALSE);
    // Released on the thread that created it, before that thread ends with the block.
    page.Run([&] { object.Reset(); });
  }
  EXPECT_EQ(module.canUnloadNow(), S_OK);
  // No object exists here, so the lock alone must turn the answer to S_FALSE.
  factory->LockServer(true);
  EXPECT_EQ(module.canUnloadNow(), S_FALSE);
  factory->LockServer(false);
  EXPECT_EQ(module.canUnloadNow(), S_OK);

  // The factory merely serves as a non-null outer object, which is enough to be refused.
  ComPtr<IUnknown> outer(factory.Get());
  EXPECT_EQ(factory->CreateInstance(outer.Get(), IUnknown::iid, object.PutVoid()),
            CLASS_E_NOAGGREGATION);
  ComPtr<IUnknown> other;
  // This class is registered, but to another module, so the refusal shows that the module checks
  // its own classes.
  EXPECT_EQ(module.getClassObject(foreign, IClassFactory::iid, other.PutVoid()),
            CLASS_E_CLASSNOTAVAILABLE);
}

// The module name becomes the test name's suffix, so it must be unique among the rows.
INSTANTIATE_TEST_SUITE_P(
    , ModuleCountsTest,
    ::testing::Values(Case{"corvane", "CORVANE.CorvaneCtrl.1", "PELLUM.PellumCtrl.1"},
                      Case{"ombrix", "Ombrix.PlayBackX.1", "PELLUM.PellumCtrl.1"},
                      Case{"pellum", "PELLUM.PellumCtrl.1", "Ombrix.PlayBackX.1"},
                      Case{"sendaro", "Sendaro.FileTransformer.1", "CORVANE.CorvaneCtrl.1"}),
    [](const auto& info) { return std::string(info.param.module); });

}  // namespace
