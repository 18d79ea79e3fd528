// The web bridge module: the entries its registration writes and takes back, and the control
// under the script host, whose site offers no browser.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "boundary/controls/embedded_browser.h"
#include "support/child_process.h"
#include "support/registry_objects.h"
#include "support/scratch_registry.h"

namespace {

using namespace boundary;
namespace fs = std::filesystem;

// Compares the whole store rather than selected values, so an unexpected entry fails the test just
// as a missing one does.
TEST(VeltaroModule, RegistersTheUserControlsEntries) {
  testsupport::ScratchRegistry scratch("veltaro");
  RegistryStore store = scratch.Store();
  ModuleEntryPoints module = testsupport::LoadBuiltModule("veltaro");
  ASSERT_EQ(module.registerServer(), S_OK);

  // The path is compared as text in three values (InprocServer32, ToolboxBitmap32 and the type
  // library's linux key), so it is made absolute and free of symbolic links first.
  std::string path = fs::canonical(testsupport::ModulePath("veltaro")).string();
  std::string folder = fs::path(path).parent_path().string();
  const std::string clsid = "{CF5BF945-D35E-42FD-A550-9A6EA1853F10}";
  const std::string key = "CLSID\\" + clsid;
  const std::string libid = "{6ACC4F4D-6928-42B6-ABD1-96F197B6AF94}";
  const std::string lib = "TypeLib\\" + libid;
  const std::string dispatch = "Interface\\{2192E65E-7A09-4FB3-94ED-39F0EE2D132A}";
  const std::string events = "Interface\\{49B059A2-B9E5-4DD7-B1BC-74C2B84CA010}";
  const std::string proxy = "{00020420-0000-0000-C000-000000000046}";
  // A line without a tab is a key; a line with one is a value, its name in brackets, and empty
  // brackets mean the key's default value. The literals repeat what veltaro_identities.h holds, so
  // a change there, such as a new version or miscStatus, has to be made here as well.
  std::vector<std::string> expected = {
      "CLSID",
      key,
      key + "\t[]=Veltaro",
      key + "\\Control",
      key + "\\InprocServer32",
      key + "\\InprocServer32\t[]=" + path,
      key + "\\InprocServer32\t[ThreadingModel]=Apartment",
      key + "\\MiscStatus",
      key + "\\MiscStatus\t[]=0",
      key + "\\MiscStatus\\1",
      key + "\\MiscStatus\\1\t[]=131473",
      key + "\\ProgID",
      key + "\\ProgID\t[]=Veltaro.Veltaro",
      key + "\\ToolboxBitmap32",
      key + "\\ToolboxBitmap32\t[]=" + path + ", 30000",
      key + "\\TypeLib",
      key + "\\TypeLib\t[]=" + libid,
      key + "\\Version",
      key + "\\Version\t[]=25.0",
      "Veltaro.Veltaro",
      "Veltaro.Veltaro\t[]=Veltaro",
      "Veltaro.Veltaro\\CLSID",
      "Veltaro.Veltaro\\CLSID\t[]=" + clsid,
      "Interface",
      dispatch,
      dispatch + "\t[]=_Veltaro",
      dispatch + "\\ProxyStubClsid32",
      dispatch + "\\ProxyStubClsid32\t[]=" + proxy,
      dispatch + "\\TypeLib",
      dispatch + "\\TypeLib\t[]=" + libid,
      dispatch + "\\TypeLib\t[Version]=25.0",
      events,
      events + "\t[]=__Veltaro",
      events + "\\ProxyStubClsid32",
      events + "\\ProxyStubClsid32\t[]=" + proxy,
      events + "\\TypeLib",
      events + "\\TypeLib\t[]=" + libid,
      events + "\\TypeLib\t[Version]=25.0",
      "TypeLib",
      lib,
      lib + "\\25.0",
      lib + "\\25.0\t[]=Veltaro",
      lib + "\\25.0\\0",
      lib + "\\25.0\\0\\linux",
      lib + "\\25.0\\0\\linux\t[]=" + path,
      lib + "\\25.0\\FLAGS",
      lib + "\\25.0\\FLAGS\t[]=0",
      lib + "\\25.0\\HELPDIR",
      lib + "\\25.0\\HELPDIR\t[]=" + folder,
  };
  // Both sides are sorted, so the order in which keys are written does not matter.
  EXPECT_EQ(testsupport::Sorted(store.Dump()), testsupport::Sorted(expected));

  ASSERT_EQ(module.unregisterServer(), S_OK);
  // The three parent keys stay behind, without values, because other classes register under them
  // too; the ProgID key goes with the class.
  EXPECT_EQ(testsupport::Sorted(store.Dump()),
            testsupport::Sorted({"CLSID", "Interface", "TypeLib"}));
}

// The script host's site offers no browser: Navigate starts a load that never ends, so the page
// never appears and GetWeb keeps failing, until the control is released.
TEST(VeltaroModule, UnderTheScriptHostNoDocumentEverLoads) {
  std::string input =
      R"({"id":1,"op":"create","class":"Veltaro.Veltaro"})"
      "\n"
      R"({"id":2,"op":"call","object":1,"name":"Navigate","args":["http://127.0.0.33/panel.html"]})"
      "\n"
      R"({"id":3,"op":"call","object":1,"name":"GetWeb"})"
      "\n"
      R"({"id":4,"op":"put","object":1,"name":"WebData","value":"坐席 \ud83d\udcde"})"
      "\n"
      R"({"id":5,"op":"call","object":1,"name":"GetWebParent"})"
      "\n"
      R"({"id":6,"op":"get","object":1,"name":"WebData"})"
      "\n"
      R"({"id":7,"op":"call","object":1,"name":"ClearWeb"})"
      "\n"
      R"({"id":8,"op":"release","object":1})"
      "\n";
  testsupport::ChildResult child =
      testsupport::RunChild({std::getenv("AGENTDESK_HOST"), "script"}, input);
  // No document ever answered the timer's check, so it is still enabled when the release arrives;
  // the host has to finish all the same.
  ASSERT_TRUE(child.finished) << child.output;
  EXPECT_EQ(child.exitCode, 0);
  std::istringstream lines(child.output);
  std::vector<nlohmann::json> replies;
  for (std::string line; std::getline(lines, line);) replies.push_back(nlohmann::json::parse(line));
  // Replies are matched by position, request n at index n - 1, so the count must be right before
  // the indexing below.
  ASSERT_EQ(replies.size(), 8u) << child.output;
  EXPECT_EQ(replies[1]["ok"], nullptr);
  // The code NoFrame returns from DocumentWindow passes through GetWeb unchanged; it is compared
  // as a signed 32-bit number.
  EXPECT_EQ(replies[2]["error"]["code"], static_cast<int32_t>(BROWSER_E_NODOCUMENT));
  EXPECT_EQ(replies[4]["ok"], nullptr);
  // The surrogate pair comes back as the single code point U+1F4DE, so text outside the basic
  // plane survives the trip through the control's UTF-16 string.
  EXPECT_EQ(replies[5]["ok"], "坐席 \U0001F4DE");
  EXPECT_EQ(replies[6]["ok"], nullptr);
  EXPECT_EQ(replies[7]["ok"], true);
}

}  // namespace
