// The desktop tools library module: the classes it serves and the entries it registers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "boundary/registration/creation.h"
#include "boundary/values/guid.h"
#include "sendaro_identities.h"
#include "support/registry_objects.h"
#include "support/scratch_registry.h"

namespace {

using namespace boundary;
namespace fs = std::filesystem;

// Loads the built module over a scratch registry and holds what registration writes against what
// the module serves. One test filters the registry dump down to FileTransformer's entries,
// compares them with a full list and then unregisters. The other asks for the class factory of
// each listed identity and expects a CLSID key for exactly those it gets. Both tests make their
// ScratchRegistry before they load the module and register, and each has its own, so neither sees
// entries of the other.
TEST(SendaroModule, RegistersFileTransformerAsAPlainAutomationClass) {
  testsupport::ScratchRegistry scratch("sendaro");
  const std::string& path = scratch.Path();
  ModuleEntryPoints module = testsupport::LoadBuiltModule("sendaro");
  ASSERT_EQ(module.registerServer(), S_OK);
  // The path is compared as text, so symbolic links and relative parts are resolved first.
  // canonical throws if the module is not on disk.
  std::string modulePath = fs::canonical(testsupport::ModulePath("sendaro")).string();
  const std::string clsid = "{9003E92D-1B2B-484A-A5C1-E30AF15FB70F}";
  const std::string key = "CLSID\\" + clsid;
  const std::string libid = "{17F25892-72F9-4072-B252-4AF4412B6404}";
  const std::string lib = "TypeLib\\" + libid;
  const std::string dispatch = "Interface\\{1B462BDC-4579-45F6-828B-1316E907136E}";
  const std::string events = "Interface\\{C6795FE2-C003-487E-9105-320E855FAE97}";
  const std::string proxy = "{00020420-0000-0000-C000-000000000046}";
  // A key stands as its bare path. A value stands as its key's path, a tab, the value's name in
  // brackets and its data; empty brackets mean the default value.
  std::vector<std::string> expected = {
      "CLSID",
      key,
      key + "\t[]=FileTransformer Class",
      key + "\\InprocServer32",
      key + "\\InprocServer32\t[]=" + modulePath,
      key + "\\InprocServer32\t[ThreadingModel]=Apartment",
      key + "\\ProgID",
      key + "\\ProgID\t[]=Sendaro.FileTransformer.1",
      key + "\\Programmable",
      key + "\\TypeLib",
      key + "\\TypeLib\t[]=" + libid,
      key + "\\VersionIndependentProgID",
      key + "\\VersionIndependentProgID\t[]=Sendaro.FileTransformer",
      "Sendaro.FileTransformer",
      "Sendaro.FileTransformer\t[]=FileTransformer Class",
      "Sendaro.FileTransformer\\CLSID",
      "Sendaro.FileTransformer\\CLSID\t[]=" + clsid,
      "Sendaro.FileTransformer\\CurVer",
      "Sendaro.FileTransformer\\CurVer\t[]=Sendaro.FileTransformer.1",
      "Sendaro.FileTransformer.1",
      "Sendaro.FileTransformer.1\t[]=FileTransformer Class",
      "Sendaro.FileTransformer.1\\CLSID",
      "Sendaro.FileTransformer.1\\CLSID\t[]=" + clsid,
      "Interface",
      dispatch,
      dispatch + "\t[]=IFileTransformer",
      dispatch + "\\ProxyStubClsid32",
      dispatch + "\\ProxyStubClsid32\t[]=" + proxy,
      dispatch + "\\TypeLib",
      dispatch + "\\TypeLib\t[]=" + libid,
      dispatch + "\\TypeLib\t[Version]=1.0",
      events,
      events + "\t[]=_IFileTransformerEvents",
      events + "\\ProxyStubClsid32",
      events + "\\ProxyStubClsid32\t[]=" + proxy,
      events + "\\TypeLib",
      events + "\\TypeLib\t[]=" + libid,
      events + "\\TypeLib\t[Version]=1.0",
      "TypeLib",
      lib,
      lib + "\\1.0",
      lib + "\\1.0\t[]=Sendaro 1.0 Type Library",
      lib + "\\1.0\\0",
      lib + "\\1.0\\0\\linux",
      lib + "\\1.0\\0\\linux\t[]=" + modulePath,
      lib + "\\1.0\\FLAGS",
      lib + "\\1.0\\FLAGS\t[]=0",
      lib + "\\1.0\\HELPDIR",
      lib + "\\1.0\\HELPDIR\t[]=" + fs::path(modulePath).parent_path().string(),
  };
  // The module's other classes write entries of their own; these are FileTransformer's.
  auto ours = [&](const std::string& entry) {
    // A prefix also takes in everything below it, and "Sendaro.FileTransformer" covers the ".1"
    // name too. An entry missing from the list therefore fails the comparison instead of being
    // dropped.
    for (const std::string& prefix :
         {key, std::string("Sendaro.FileTransformer"), dispatch, events, lib})
      if (entry.starts_with(prefix)) return true;
    // These three parents are shared with the other classes, so they match only as whole entries;
    // as prefixes they would let every class in.
    return entry == "CLSID" || entry == "Interface" || entry == "TypeLib";
  };
  std::vector<std::string> dump;
  for (const std::string& entry : RegistryStore(path).Dump())
    if (ours(entry)) dump.push_back(entry);
  // Sorting both sides leaves the order of the dump out of the comparison, while a duplicate would
  // still show.
  std::sort(expected.begin(), expected.end());
  std::sort(dump.begin(), dump.end());
  EXPECT_EQ(dump, expected);

  ASSERT_EQ(module.unregisterServer(), S_OK);
  std::vector<std::string> left = RegistryStore(path).Dump();
  std::sort(left.begin(), left.end());
  // This dump is not filtered: the other classes' entries must be gone as well, and only the bare
  // parents stay.
  EXPECT_EQ(left, (std::vector<std::string>{"CLSID", "Interface", "TypeLib"}));
}

TEST(SendaroModule, RegistersExactlyTheClassesItServes) {
  testsupport::ScratchRegistry scratch("sendaro-served");
  ModuleEntryPoints module = testsupport::LoadBuiltModule("sendaro");
  ASSERT_EQ(module.registerServer(), S_OK);
  RegistryStore store = scratch.Store();
  size_t served = 0;
  for (const ClassIdentity* identity :
       {&sendaro::kWebPagePrinter, &sendaro::kBinaryFile, &sendaro::kThreadWorker,
        &sendaro::kTextFile, &sendaro::kLocalCommander, &sendaro::kFileTransformer,
        &sendaro::kWindowHelper}) {
    ComPtr<IClassFactory> factory;
    HRESULT hr = module.getClassObject(identity->clsid, IClassFactory::iid, factory.PutVoid());
    // Any other failure code is an error of its own and must not pass for "not served".
    EXPECT_TRUE(hr == S_OK || hr == CLASS_E_CLASSNOTAVAILABLE) << identity->name;
    bool registered = store.GetValue("CLSID\\" + ToString(identity->clsid)).has_value();
    // Equality catches both directions: a class served without its key, and a key whose class
    // cannot be created.
    EXPECT_EQ(hr == S_OK, registered) << identity->name;
    served += hr == S_OK;
  }
  // A module that served and registered nothing would satisfy every comparison above.
  EXPECT_GE(served, 1u);
  module.unregisterServer();
}

}  // namespace
