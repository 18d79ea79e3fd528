// The player launcher module: its registration entries (no threading model written) and
// its object and lock counts.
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

// Loads the built module, registers it into a scratch registry and compares the complete dump with
// a fixed list, then unregisters it and compares again. Because whole dumps are compared, an extra
// entry fails the test just as a missing one does. The registry starts with an entry of another
// class, which must come through both steps unchanged.
TEST(OmbrixModule, RegistersExactlyTheEntriesOfPlayBackX) {
  testsupport::ScratchRegistry scratch("ombrix");
  RegistryStore store = scratch.Store();
  // Written before registration, so that unregistering can be seen to remove the module's own
  // class and not the whole CLSID branch.
  ASSERT_EQ(store.SetValue("CLSID\\{00000000-0000-0000-0000-00000000AAAA}", "", "neighbour"), S_OK);
  ModuleEntryPoints module = testsupport::LoadBuiltModule("ombrix");
  ASSERT_EQ(module.registerServer(), S_OK);

  // The expected entries hold the module's path with symbolic links resolved, so the test resolves
  // it in the same way; the folder for HELPDIR is taken from that result.
  std::string path = fs::canonical(testsupport::ModulePath("ombrix")).string();
  std::string folder = fs::path(path).parent_path().string();
  const std::string clsid = "{46A9A741-74B9-43AA-8E2B-1F16A47AA54C}";
  const std::string key = "CLSID\\" + clsid;
  const std::string libid = "{8E868BF1-5D1C-4EEB-B31E-52AFE07AFAF4}";
  const std::string lib = "TypeLib\\" + libid;
  const std::string dispatch = "Interface\\{FE037601-51B7-4551-B3CB-5024A212C26B}";
  const std::string events = "Interface\\{2E020BC4-A430-46A7-A207-B2DB046878BF}";
  const std::string proxy = "{00020420-0000-0000-C000-000000000046}";
  // A key is listed by its path alone, and a value as the path, a tab, the value's name in
  // brackets and its data. Empty brackets mean the default value. A key with a default value
  // therefore needs two lines, while a bare one such as Control needs one.
  std::vector<std::string> expected = {
      "CLSID",
      "CLSID\\{00000000-0000-0000-0000-00000000AAAA}",
      "CLSID\\{00000000-0000-0000-0000-00000000AAAA}\t[]=neighbour",
      key,
      key + "\t[]=PlayBackX Class",
      key + "\\Control",
      key + "\\InprocServer32",
      key + "\\InprocServer32\t[]=" + path,  // and no ThreadingModel
      key + "\\Insertable",
      key + "\\MiscStatus",
      key + "\\MiscStatus\t[]=0",
      key + "\\MiscStatus\\1",
      key + "\\MiscStatus\\1\t[]=132497",
      key + "\\ProgID",
      key + "\\ProgID\t[]=Ombrix.PlayBackX.1",
      key + "\\Programmable",
      key + "\\ToolboxBitmap32",
      key + "\\ToolboxBitmap32\t[]=" + path + ", 102",
      key + "\\TypeLib",
      key + "\\TypeLib\t[]=" + libid,
      key + "\\Version",
      key + "\\Version\t[]=1.0",
      key + "\\VersionIndependentProgID",
      key + "\\VersionIndependentProgID\t[]=Ombrix.PlayBackX",
      "Ombrix.PlayBackX",
      "Ombrix.PlayBackX\t[]=PlayBackX Class",
      "Ombrix.PlayBackX\\CLSID",
      "Ombrix.PlayBackX\\CLSID\t[]=" + clsid,
      "Ombrix.PlayBackX\\CurVer",
      "Ombrix.PlayBackX\\CurVer\t[]=Ombrix.PlayBackX.1",
      "Ombrix.PlayBackX.1",
      "Ombrix.PlayBackX.1\t[]=PlayBackX Class",
      "Ombrix.PlayBackX.1\\CLSID",
      "Ombrix.PlayBackX.1\\CLSID\t[]=" + clsid,
      "Interface",
      dispatch,
      dispatch + "\t[]=IPlayBackX",
      dispatch + "\\ProxyStubClsid32",
      dispatch + "\\ProxyStubClsid32\t[]=" + proxy,
      dispatch + "\\TypeLib",
      dispatch + "\\TypeLib\t[]=" + libid,
      dispatch + "\\TypeLib\t[Version]=1.0",
      events,
      events + "\t[]=_IPlayBackXEvents",
      events + "\\ProxyStubClsid32",
      events + "\\ProxyStubClsid32\t[]=" + proxy,
      events + "\\TypeLib",
      events + "\\TypeLib\t[]=" + libid,
      events + "\\TypeLib\t[Version]=1.0",
      "TypeLib",
      lib,
      lib + "\\1.0",
      lib + "\\1.0\t[]=Ombrix 1.0 Type Library",
      lib + "\\1.0\\0",
      lib + "\\1.0\\0\\linux",
      lib + "\\1.0\\0\\linux\t[]=" + path,
      lib + "\\1.0\\FLAGS",
      lib + "\\1.0\\FLAGS\t[]=0",
      lib + "\\1.0\\HELPDIR",
      lib + "\\1.0\\HELPDIR\t[]=" + folder,
  };
  // Both sides are sorted, so the order in which entries were written does not matter.
  EXPECT_EQ(testsupport::Sorted(store.Dump()), testsupport::Sorted(expected));

  ASSERT_EQ(module.unregisterServer(), S_OK);
  // The shared parents CLSID, Interface and TypeLib stay, even where nothing is left below them.
  EXPECT_EQ(testsupport::Sorted(store.Dump()),
            testsupport::Sorted({"CLSID", "CLSID\\{00000000-0000-0000-0000-00000000AAAA}",
                                 "CLSID\\{00000000-0000-0000-0000-00000000AAAA}\t[]=neighbour",
                                 "Interface", "TypeLib"}));
  // Unregistering when the entries are already gone must succeed as well.
  EXPECT_EQ(module.unregisterServer(), S_OK);
}

}  // namespace
