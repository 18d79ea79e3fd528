// The module's two page controls, WebPagePrinter and WindowHelper: the entries each registers,
// how each presents itself to its container, and their event interfaces.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "boundary/controls/control.h"
#include "boundary/objects/events.h"
#include "boundary/registration/creation.h"
#include "support/registry_objects.h"
#include "support/scratch_registry.h"

namespace {

using namespace boundary;
namespace fs = std::filesystem;

// The facts from which the expected registry entries of one control are built. The strings go into
// those entries unchanged, so the case and braces of each GUID count.
struct ControlCase {
  const char* name;
  const char* clsid;
  const char* dispatchIid;
  const char* dispatchName;
  const char* eventsIid;  // nullptr: no event interface
  const char* eventsName;
  // Decimal text, since it is compared as a registry value; PageControlsTest expects the same
  // number from the live object, so the two change together.
  const char* miscStatus;
  int bitmap;
};

const ControlCase kControls[] = {
    {"WebPagePrinter", "{45095D26-9B45-44B5-A803-4B5DCF62A90F}",
     "{A86CC8A9-A6FC-4F3A-9849-87FB548E8265}", "IWebPagePrinter",
     "{EC1A1676-75D0-48E8-B140-63689A663D63}", "_IWebPagePrinterEvents", "132497", 102},
    {"WindowHelper", "{5EFAFE5F-29C1-4060-A8ED-F4F856A117E8}",
     "{23E050BF-CAD1-4E4E-8CF4-6398F08F801B}", "IWindowHelper", nullptr, nullptr, "131473", 123},
};

TEST(PageControlsModule, EachRegistersAsAnApartmentControlOfTheTypeLibrary) {
  // Set up ahead of registerServer, because the entries are read back from this store.
  testsupport::ScratchRegistry scratch("sendaro-controls");
  ModuleEntryPoints module = testsupport::LoadBuiltModule("sendaro");
  ASSERT_EQ(module.registerServer(), S_OK);
  // The registered path is compared as exact text, so symbolic links and relative parts are
  // resolved first.
  std::string path = fs::canonical(testsupport::ModulePath("sendaro")).string();
  const std::string libid = "{17F25892-72F9-4072-B252-4AF4412B6404}";
  const std::string proxy = "{00020420-0000-0000-C000-000000000046}";
  std::vector<std::string> dump = scratch.Store().Dump();

  for (const ControlCase& c : kControls) {
    SCOPED_TRACE(c.name);
    const std::string key = std::string("CLSID\\") + c.clsid;
    const std::string progId = std::string("Sendaro.") + c.name;
    const std::string type = std::string(c.name) + " Class";
    // A key stands as an entry of its own; a value is its key, a tab, the value's name in brackets
    // and its data, with [] for the default value. WindowHelper's bitmap thus ends in
    // "\ToolboxBitmap32", a tab, "[]=", the module's path and ", 123".
    std::vector<std::string> expected = {
        key,
        key + "\t[]=" + type,
        key + "\\Control",
        key + "\\InprocServer32",
        key + "\\InprocServer32\t[]=" + path,
        key + "\\InprocServer32\t[ThreadingModel]=Apartment",
        key + "\\Insertable",
        key + "\\MiscStatus",
        key + "\\MiscStatus\t[]=0",
        key + "\\MiscStatus\\1",
        key + "\\MiscStatus\\1\t[]=" + c.miscStatus,
        key + "\\ProgID",
        key + "\\ProgID\t[]=" + progId + ".1",
        key + "\\Programmable",
        key + "\\ToolboxBitmap32",
        key + "\\ToolboxBitmap32\t[]=" + path + ", " + std::to_string(c.bitmap),
        key + "\\TypeLib",
        key + "\\TypeLib\t[]=" + libid,
        key + "\\Version",
        key + "\\Version\t[]=1.0",
        key + "\\VersionIndependentProgID",
        key + "\\VersionIndependentProgID\t[]=" + progId,
        progId,
        progId + "\t[]=" + type,
        progId + "\\CLSID",
        progId + "\\CLSID\t[]=" + c.clsid,
        progId + "\\CurVer",
        progId + "\\CurVer\t[]=" + progId + ".1",
        progId + ".1",
        progId + ".1\t[]=" + type,
        progId + ".1\\CLSID",
        progId + ".1\\CLSID\t[]=" + c.clsid,
    };
    // Each interface adds seven entries to the 32 above: 39 in total for WindowHelper, which has
    // no event interface, and 46 for WebPagePrinter.
    std::vector<std::pair<const char*, const char*>> interfaces = {{c.dispatchIid, c.dispatchName}};
    if (c.eventsIid) interfaces.emplace_back(c.eventsIid, c.eventsName);
    for (const auto& [iid, name] : interfaces) {
      const std::string interface = std::string("Interface\\") + iid;
      for (const std::string& entry :
           {interface, interface + "\t[]=" + name, interface + "\\ProxyStubClsid32",
            interface + "\\ProxyStubClsid32\t[]=" + proxy, interface + "\\TypeLib",
            interface + "\\TypeLib\t[]=" + libid, interface + "\\TypeLib\t[Version]=1.0"})
        expected.push_back(entry);
    }
    // Narrowing the dump to this control's entries makes the comparison exact both ways: an
    // unexpected extra value under its keys fails the test just as a missing one does, while the
    // module's other classes don't matter.
    std::vector<std::string> ours;
    for (const std::string& entry : dump) {
      // The CLSID ends in a brace, so a plain prefix is enough. The ProgID has no such end and
      // must be followed by nothing, a tab, a backslash or ".1"; otherwise a longer name starting
      // with the same text would be taken too.
      bool own = entry.starts_with(key) || entry == progId || entry.starts_with(progId + "\t") ||
                 entry.starts_with(progId + "\\") || entry.starts_with(progId + ".1");
      for (const auto& [iid, name] : interfaces)
        own = own || entry.starts_with(std::string("Interface\\") + iid);
      if (own) ours.push_back(entry);
    }
    // Sorted on both sides, so order is ignored but a repeated entry still counts.
    EXPECT_EQ(testsupport::Sorted(ours), testsupport::Sorted(expected));
  }
  ASSERT_EQ(module.unregisterServer(), S_OK);
  // Searching whole entries finds the CLSID both in a leftover class key and in the data of a
  // leftover ProgID's CLSID value.
  for (const std::string& entry : scratch.Store().Dump())
    for (const ControlCase& c : kControls)
      EXPECT_EQ(entry.find(c.clsid), std::string::npos) << entry;
}

class PageControlsTest : public testsupport::PageFixture {};

TEST_F(PageControlsTest, EachIsAnEmbeddableControlWithItsMiscStatusAndEvents) {
  struct Case {
    const char* progId;
    uint32_t miscStatus;
    const char* events;  // nullptr: not a connection point container at all
  };
  for (const Case& c : {Case{"Sendaro.WebPagePrinter.1", 132497, "_IWebPagePrinterEvents"},
                        Case{"Sendaro.WindowHelper.1", 131473, nullptr}}) {
    SCOPED_TRACE(c.progId);
    ComPtr<IDispatch> object = Create(c.progId);
    ASSERT_TRUE(object);
    // A failed ASSERT or a return in here leaves only the lambda, so the loop still goes on to the
    // next control.
    page_.Run([&] {
      ComPtr<IOleObject> ole = QueryAs<IOleObject>(object.Get());
      ASSERT_TRUE(ole);
      uint32_t status = 0;
      EXPECT_EQ(ole->GetMiscStatus(&status), S_OK);
      EXPECT_EQ(status, c.miscStatus);

      // The interface reference is a temporary that ends with this statement, yet info is used
      // until the lambda ends, so the class information must not depend on that reference.
      const ClassInfo* info = QueryAs<IProvideClassInfo>(object.Get())->GetClassInfo();
      ASSERT_TRUE(info);
      ComPtr<IConnectionPointContainer> container =
          QueryAs<IConnectionPointContainer>(object.Get());
      if (!c.events) {
        EXPECT_FALSE(info->events);
        EXPECT_FALSE(container);
        return;
      }
      ASSERT_TRUE(info->events);
      EXPECT_EQ(info->events->name, c.events);
      // The event interface is declared without any events, yet its connection point must still be
      // found under the IID that the class information gives.
      EXPECT_TRUE(info->events->members.empty());
      ASSERT_TRUE(container);
      ComPtr<IConnectionPoint> point;
      EXPECT_EQ(container->FindConnectionPoint(info->events->iid, point.Put()), S_OK);
    });
  }
}

}  // namespace
