// The agent control module: its registration entries, its object and lock counts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "boundary/registration/creation.h"
#include "support/registry_objects.h"
#include "support/scratch_registry.h"

namespace {

using namespace boundary;
namespace fs = std::filesystem;

// The registry is dumped as text lines and compared whole, so an entry too many fails the test
// just as a missing one does. A changed entry of the control has to be changed in the list below
// too.
TEST(CorvaneModule, RegistersExactlyTheEntriesOfTheControlAndItsPropertyPage) {
  testsupport::ScratchRegistry scratch("corvane");
  RegistryStore store = scratch.Store();
  // This key belongs to another class and is seeded before registration, so it appears in both
  // dumps. If unregistering removed the CLSID key as a whole instead of the module's own subkeys,
  // the second comparison would miss it.
  ASSERT_EQ(store.SetValue("CLSID\\{00000000-0000-0000-0000-00000000AAAA}", "", "neighbour"), S_OK);
  ModuleEntryPoints module = testsupport::LoadBuiltModule("corvane");
  ASSERT_EQ(module.registerServer(), S_OK);

  // Paths are compared as text, so symbolic links and relative parts are resolved first. The call
  // throws when the module file does not exist, which ends the test before any comparison.
  std::string path = fs::canonical(testsupport::ModulePath("corvane")).string();
  std::string folder = fs::path(path).parent_path().string();
  const std::string ctrl = "CLSID\\{54FD628A-B05F-41B8-A1F8-4F558DD8BA48}";
  const std::string page = "CLSID\\{D79C7F36-25F7-40B0-9950-7EA6CAA41CFA}";
  const std::string lib = "TypeLib\\{2C526B93-4567-42CA-806D-D14C8A96160B}";
  const std::string dispatch = "Interface\\{9835A182-6A25-4FAE-9731-F6D44BA6B5B7}";
  const std::string events = "Interface\\{A6D83BBB-F75D-481E-80E4-5186AFA6B024}";
  const std::string libid = "{2C526B93-4567-42CA-806D-D14C8A96160B}";
  const std::string clsid = "{54FD628A-B05F-41B8-A1F8-4F558DD8BA48}";
  // A key is listed as its path alone, and a value as the path, a tab, the value name in brackets
  // and its data. Empty brackets mean the default value: the ProgID key holding
  // CORVANE.CorvaneCtrl.1 therefore gives two lines, one for the key and one for its value.
  std::vector<std::string> expected = {
      "CLSID",
      "CLSID\\{00000000-0000-0000-0000-00000000AAAA}",
      "CLSID\\{00000000-0000-0000-0000-00000000AAAA}\t[]=neighbour",
      ctrl,
      ctrl + "\t[]=Corvane Control",
      ctrl + "\\Control",
      ctrl + "\\InprocServer32",
      ctrl + "\\InprocServer32\t[]=" + path,
      ctrl + "\\InprocServer32\t[ThreadingModel]=Apartment",
      ctrl + "\\MiscStatus",
      ctrl + "\\MiscStatus\t[]=0",
      ctrl + "\\MiscStatus\\1",
      ctrl + "\\MiscStatus\\1\t[]=131473",
      ctrl + "\\ProgID",
      ctrl + "\\ProgID\t[]=CORVANE.CorvaneCtrl.1",
      ctrl + "\\ToolboxBitmap32",
      ctrl + "\\ToolboxBitmap32\t[]=" + path + ", 1",
      ctrl + "\\TypeLib",
      ctrl + "\\TypeLib\t[]=" + libid,
      ctrl + "\\Version",
      ctrl + "\\Version\t[]=1.0",
      ctrl + "\\VersionIndependentProgID",
      ctrl + "\\VersionIndependentProgID\t[]=CORVANE.CorvaneCtrl",
      page,
      page + "\t[]=Corvane Property Page",
      page + "\\InprocServer32",
      page + "\\InprocServer32\t[]=" + path,
      "CORVANE.CorvaneCtrl",
      "CORVANE.CorvaneCtrl\t[]=Corvane Control",
      "CORVANE.CorvaneCtrl.1",
      "CORVANE.CorvaneCtrl.1\t[]=Corvane Control",
      "CORVANE.CorvaneCtrl.1\\CLSID",
      "CORVANE.CorvaneCtrl.1\\CLSID\t[]=" + clsid,
      "CORVANE.CorvaneCtrl\\CLSID",
      "CORVANE.CorvaneCtrl\\CLSID\t[]=" + clsid,
      "CORVANE.CorvaneCtrl\\CurVer",
      "CORVANE.CorvaneCtrl\\CurVer\t[]=CORVANE.CorvaneCtrl.1",
      "Interface",
      dispatch,
      dispatch + "\t[]=_DCorvane",
      dispatch + "\\ProxyStubClsid32",
      dispatch + "\\ProxyStubClsid32\t[]={00020420-0000-0000-C000-000000000046}",
      dispatch + "\\TypeLib",
      dispatch + "\\TypeLib\t[]=" + libid,
      dispatch + "\\TypeLib\t[Version]=1.0",
      events,
      events + "\t[]=_DCorvaneEvents",
      events + "\\ProxyStubClsid32",
      events + "\\ProxyStubClsid32\t[]={00020420-0000-0000-C000-000000000046}",
      events + "\\TypeLib",
      events + "\\TypeLib\t[]=" + libid,
      events + "\\TypeLib\t[Version]=1.0",
      "TypeLib",
      lib,
      lib + "\\1.0",
      lib + "\\1.0\t[]=Corvane ActiveX Control module",
      lib + "\\1.0\\0",
      lib + "\\1.0\\0\\linux",
      lib + "\\1.0\\0\\linux\t[]=" + path,
      lib + "\\1.0\\FLAGS",
      lib + "\\1.0\\FLAGS\t[]=0",
      lib + "\\1.0\\HELPDIR",
      lib + "\\1.0\\HELPDIR\t[]=" + folder,
  };
  std::vector<std::string> dump = store.Dump();
  // Sorting both sides makes the order of writing and of the list above irrelevant. Duplicates
  // still count, because the vectors must agree in length.
  std::sort(expected.begin(), expected.end());
  std::sort(dump.begin(), dump.end());
  EXPECT_EQ(dump, expected);

  ASSERT_EQ(module.unregisterServer(), S_OK);
  std::vector<std::string> left = store.Dump();
  std::sort(left.begin(), left.end());
  // The shared parents CLSID, Interface and TypeLib stay behind, the last two without any subkeys,
  // while both CORVANE.CorvaneCtrl keys go although they too stand at the top level. The three
  // parents are shared with other components, so removing them would take foreign entries along.
  EXPECT_EQ(left,
            (std::vector<std::string>{"CLSID", "CLSID\\{00000000-0000-0000-0000-00000000AAAA}",
                                      "CLSID\\{00000000-0000-0000-0000-00000000AAAA}\t[]=neighbour",
                                      "Interface", "TypeLib"}));
  // Unregistering again finds nothing to remove and is no failure.
  EXPECT_EQ(module.unregisterServer(), S_OK);
}

}  // namespace
