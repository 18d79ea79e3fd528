// The terminal client address module as a page uses it (created through the registry, GetIP,
// AboutBox through the site, persistence, the property page) and its registration: the type
// library, the class entries, the two component categories and the marks that unregistration
// removes while the categories stay.
#include <gtest/gtest.h>
#include <unistd.h>
#include <utmpx.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "boundary/controls/control.h"
#include "boundary/objects/events.h"
#include "boundary/registration/creation.h"
#include "boundary/registration/module.h"
#include "boundary/values/codepage.h"
#include "pellum_identities.h"
#include "pellum_registration.h"
#include "platform/session_client_address.h"
#include "support/child_process.h"
#include "support/programs/launch_record.h"
#include "support/registry_objects.h"
#include "support/scratch_registry.h"

namespace {

using namespace boundary;
using pellum::kPellumCtrl;
using pellum::kPellumPropPage;
namespace fs = std::filesystem;

// A page's site that records what the control asks of it.
class RecordingSite final : public ComObject<ISite> {
 public:
  // Returns 1, the value a Windows message box gives for OK, without waiting for anyone.
  int32_t MessageBox(std::u16string_view text, std::u16string_view caption,
                     uint32_t style) override {
    boxes.push_back({std::u16string(text), std::u16string(caption), style});
    return 1;
  }
  // Keeps the last list of pages, so that a test can compare it with what the control itself
  // names.
  HRESULT ShowPropertyPages(IUnknown*, const std::vector<CLSID>& shown) override {
    pages = shown;
    return S_OK;
  }
  // Offers no services. The result pointer is cleared on failure, as COM expects, so the caller
  // never sees a stale one.
  HRESULT QueryService(const GUID&, const IID&, void** object) override {
    if (object) *object = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT BrowseForFolder(std::u16string_view, std::u16string_view, std::u16string*) override {
    return S_FALSE;
  }

  struct Box {
    std::u16string text;
    std::u16string caption;
    uint32_t style;
  };
  std::vector<Box> boxes;
  std::vector<CLSID> pages;
};

// What the test's own copy of the session adapter finds for this process.
std::string ExpectedAddress() {
  // A second adapter in the same process reads the same system record and environment, so this
  // must be called while SSH_CONNECTION still has the value the control saw. The branches below
  // repeat the control's rule: failure text, empty text for any family but 2, otherwise bytes 2 to
  // 5 with dots between them.
  platform::ClientAddressAnswer answer = platform::SessionClientAddress().Query();
  if (!answer.succeeded)
    return ToUtf8(FromUtf8("获取IPr失败！错误号：" + std::to_string(answer.error)));
  if (!answer.record || answer.record->AddressFamily != 2) return "";
  const auto& a = answer.record->Address;
  return std::to_string(a[2]) + "." + std::to_string(a[3]) + "." + std::to_string(a[4]) + "." +
         std::to_string(a[5]);
}

// Without the system's utmp file no record can answer, so the tests can then name the exact
// address expected from SSH_CONNECTION.
bool SystemHasNoUtmp() {
  return !fs::exists(_PATH_UTMPX);
}

class PellumModuleTest : public testsupport::PageFixture {
 protected:
  void SetUp() override {
    // Copied into a string because a later setenv may invalidate the pointer getenv returned. The
    // optional keeps "not set" apart from "set to nothing", which TearDown has to restore
    // differently.
    const char* ssh = std::getenv("SSH_CONNECTION");
    savedSsh_ = ssh ? std::optional<std::string>(ssh) : std::nullopt;
  }
  void TearDown() override {
    // The page goes first, while the environment is still as the test left it; the variable is put
    // back only after that.
    PageFixture::TearDown();
    if (savedSsh_)
      setenv("SSH_CONNECTION", savedSsh_->c_str(), 1);
    else
      unsetenv("SSH_CONNECTION");
  }
  std::optional<std::string> savedSsh_;
};

TEST_F(PellumModuleTest, IsCreatedByItsProgIdAndItsClassIdentifier) {
  for (const char* name : {"PELLUM.PellumCtrl.1", "{3B82C72C-2CCD-4EE0-9D75-88F457FECCFF}"})
    EXPECT_TRUE(Create(name)) << name;
}

TEST_F(PellumModuleTest, HasGetIPAndAboutBoxAndAnEventInterfaceWithoutEvents) {
  ComPtr<IDispatch> object = Create("PELLUM.PellumCtrl.1");
  // An ASSERT inside this lambda leaves the lambda only, not the test; the same holds for the
  // other page_.Run blocks.
  page_.Run([&] {
    const InterfaceInfo* table = object->GetTypeInfo();
    ASSERT_TRUE(table);
    EXPECT_EQ(table->name, "_DPellum");
    ASSERT_EQ(table->members.size(), 2u);
    EXPECT_EQ(table->members[0].name, "GetIP");
    EXPECT_EQ(table->members[0].id, 1);
    EXPECT_EQ(table->members[0].result, VT_BSTR);
    EXPECT_EQ(table->members[1].name, "AboutBox");
    // -552 is the identifier automation reserves for an about box, so a host can find the method
    // without its name.
    EXPECT_EQ(table->members[1].id, -552);
    EXPECT_EQ(table->members[1].result, VT_EMPTY);
    ComPtr<IProvideClassInfo> info = object.As<IProvideClassInfo>();
    // The event interface exists though it has no members, and its connection point must still be
    // found: a page that attaches a sink gets no error.
    ASSERT_TRUE(info && info->GetClassInfo()->events);
    EXPECT_EQ(info->GetClassInfo()->events->name, "_DPellumEvents");
    EXPECT_TRUE(info->GetClassInfo()->events->members.empty());
    ComPtr<IConnectionPoint> point;
    EXPECT_EQ(object.As<IConnectionPointContainer>()->FindConnectionPoint(kPellumCtrl.eventsIid,
                                                                          point.Put()),
              S_OK);
    uint32_t status = 0;
    EXPECT_EQ(object.As<IOleObject>()->GetMiscStatus(&status), S_OK);
    // The same number that registration writes under MiscStatus\1, so the object and its registry
    // entry have to change together.
    EXPECT_EQ(status, 131473u);
    // It answers no safety query: its safety is registered as component categories.
    EXPECT_FALSE(object.As<IObjectSafety>());
  });
}

TEST_F(PellumModuleTest, GetIPAnswersWhatTheSessionGivesAndNothingIsCached) {
  ComPtr<IDispatch> object = Create("PELLUM.PellumCtrl.1");
  // The control runs in this process, so changing the variable between calls is enough to change
  // what the session reports.
  setenv("SSH_CONNECTION", "203.0.113.9 50022 10.0.0.1 22", 1);
  testsupport::Outcome first = Call(object.Get(), "GetIP");
  ASSERT_EQ(first.code, S_OK);
  // Compared with a fresh query first, because on a machine with a utmp file a record may answer
  // in place of the variable.
  EXPECT_EQ(testsupport::Utf8(first.value), ExpectedAddress());
  if (SystemHasNoUtmp()) {
    EXPECT_EQ(testsupport::Utf8(first.value), "203.0.113.9");
  }

  setenv("SSH_CONNECTION", "203.0.113.10 50022 10.0.0.1 22", 1);
  // The lower-case name reaches the same method: dispatch names are looked up without regard to
  // case.
  testsupport::Outcome second = Call(object.Get(), "getip");
  EXPECT_EQ(testsupport::Utf8(second.value), ExpectedAddress());
  if (SystemHasNoUtmp()) {
    EXPECT_EQ(testsupport::Utf8(second.value), "203.0.113.10");
  }

  // What comes back without the variable depends on the machine: an address, empty text or the
  // failure text. Agreement with the test's own adapter is all that can be asked.
  unsetenv("SSH_CONNECTION");
  EXPECT_EQ(testsupport::Utf8(Call(object.Get(), "GetIP").value), ExpectedAddress());
}

TEST_F(PellumModuleTest, AboutBoxWithoutASiteDoesNothing) {
  ComPtr<IDispatch> object = Create("PELLUM.PellumCtrl.1");
  // Takes away whatever site the page may have given the object, so that the call has nowhere to
  // show a dialog. It must still succeed.
  page_.Run([&] { object.As<IOleObject>()->SetClientSite(nullptr); });
  testsupport::Outcome outcome = Call(object.Get(), "AboutBox");
  EXPECT_EQ(outcome.code, S_OK);
  EXPECT_EQ(outcome.value.Type(), VT_EMPTY);
}

TEST_F(PellumModuleTest, AboutBoxShowsItsDialogThroughTheSite) {
  ComPtr<IDispatch> object = Create("PELLUM.PellumCtrl.1");
  // The test keeps its own reference to the site, so the recorded boxes can be read after the
  // call.
  ComPtr<RecordingSite> site = MakeObject<RecordingSite>();
  page_.Run([&] { object.As<IOleObject>()->SetClientSite(site.Get()); });
  EXPECT_EQ(Call(object.Get(), "AboutBox").code, S_OK);
  ASSERT_EQ(site->boxes.size(), 1u);
  EXPECT_EQ(site->boxes[0].caption, u"About Pellum Control");
  EXPECT_TRUE(site->boxes[0].text.starts_with(u"Pellum Control, Version 1.0\n"));
  // The text has to be longer than the version line and its newline, so a second line follows,
  // whatever it says.
  EXPECT_GT(site->boxes[0].text.size(),
            std::u16string_view(u"Pellum Control, Version 1.0\n").size());
  EXPECT_EQ(site->boxes[0].style, 0u);  // the OK button alone
  // Detached again so that the control does not keep a reference to the site beyond this step.
  page_.Run([&] { object.As<IOleObject>()->SetClientSite(nullptr); });
}

TEST_F(PellumModuleTest, NamesItsOnePropertyPageAndShowsItOnThePropertiesVerb) {
  ComPtr<IDispatch> object = Create("PELLUM.PellumCtrl.1");
  ComPtr<RecordingSite> site = MakeObject<RecordingSite>();
  page_.Run([&] {
    std::vector<CLSID> pages = object.As<ISpecifyPropertyPages>()->GetPages();
    ASSERT_EQ(pages.size(), 1u);
    // The identifier is compared as text with the one the registration test expects for the
    // property page.
    EXPECT_EQ(ToString(pages[0]), "{DBD273A6-F4A0-4612-A1EB-5565E22E0ACB}");
    ComPtr<IOleObject> ole = object.As<IOleObject>();
    ole->SetClientSite(site.Get());
    // The verb shows the pages through the client site, so the site must be set before it. The
    // list the site receives has to equal the one from GetPages.
    EXPECT_EQ(ole->DoVerb(OLEIVERB_PROPERTIES), S_OK);
    EXPECT_EQ(site->pages, pages);
    ole->SetClientSite(nullptr);
  });
  ComPtr<IDispatch> page;
  page_.Run([&] {
    // The property page is registered under its class identifier alone, with no ProgID, so it is
    // made here through its class factory, looked up in the test registry.
    RegistryStore store(testsupport::RegistryPath());
    ComPtr<IUnknown> unknown;
    std::string error;
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(GetClassObject(store, kPellumPropPage.clsid, &factory, &error), S_OK) << error;
    // Asked for as plain IUnknown first; the page interface is then queried from that.
    ASSERT_EQ(factory->CreateInstance(nullptr, IUnknown::iid, unknown.PutVoid()), S_OK);
    ComPtr<IPropertyPage> propertyPage = unknown.As<IPropertyPage>();
    ASSERT_TRUE(propertyPage);
    PropertyPageInfo info;
    EXPECT_EQ(propertyPage->GetPageInfo(&info), S_OK);
    EXPECT_EQ(info.title, u"General");
    EXPECT_EQ(info.widthDialogUnits, 250);
    EXPECT_EQ(info.heightDialogUnits, 62);
    EXPECT_FALSE(info.placeholderText.empty());
    EXPECT_EQ(propertyPage->Apply(), S_OK);
  });
}

TEST_F(PellumModuleTest, PersistsOnlyItsVersionAndTheStockState) {
  ComPtr<IDispatch> object = Create("PELLUM.PellumCtrl.1");
  page_.Run([&] {
    ComPtr<IPersistPropertyBag> persist = object.As<IPersistPropertyBag>();
    ASSERT_TRUE(persist);
    PropertyBag bag;
    EXPECT_EQ(persist->Save(&bag), S_OK);
    // Major version in the upper 16 bits and minor in the lower, so 0x00010000 is 1.0.
    EXPECT_EQ(bag["_Version"].I4(), 0x00010000);
    EXPECT_EQ(bag.size(), 4u);
    // Three of the four entries a save writes: Load has to accept a bag that lacks one.
    PropertyBag loaded{{"_Version", Variant(int32_t{0x00010000})},
                       {"_ExtentX", Variant(int32_t{3000})},
                       {"_ExtentY", Variant(int32_t{1000})}};
    EXPECT_EQ(persist->Load(loaded), S_OK);
    // A fresh bag, so the 3000 below can only come from the state Load put into the object.
    PropertyBag again;
    persist->Save(&again);
    EXPECT_EQ(again["_ExtentX"].I4(), 3000);
    EXPECT_EQ(persist->InitNew(), S_OK);
  });
}

// An entry of some other class, written before registration. It shows that unregistration leaves
// the shared CLSID key and what others keep there.
const std::string kNeighbour = "CLSID\\{00000000-0000-0000-0000-00000000AAAA}";
// The two category identifiers differ in a single digit: 7DD95801 is scripting, 7DD95802 is
// initializing.
const std::string kScripting = "Component Categories\\{7DD95801-9882-11CF-9FA9-00AA006C42C4}";
const std::string kInitializing = "Component Categories\\{7DD95802-9882-11CF-9FA9-00AA006C42C4}";

// In the form of a store dump: a key stands alone, and a value is its key, a tab, the value name
// in brackets and the data, with [] for the default value. 409 is the language identifier of US
// English in hexadecimal.
std::vector<std::string> CategoryEntries() {
  return {"Component Categories", kScripting, kScripting + "\t[409]=Controls safely scriptable!",
          kInitializing,
          kInitializing + "\t[409]=Controls safely initializable from persistent data!"};
}

TEST(PellumRegistration, RegistersExactlyItsEntries) {
  testsupport::ScratchRegistry scratch("pellum");
  RegistryStore store = scratch.Store();
  // Put in before the module registers, so it belongs to both expected lists below.
  ASSERT_EQ(store.SetValue(kNeighbour, "", "neighbour"), S_OK);
  ModuleEntryPoints module = testsupport::LoadBuiltModule("pellum");
  ASSERT_EQ(module.registerServer(), S_OK);

  // The module writes its resolved path, so the expected one is made canonical too; a symbolic
  // link in the build folder would otherwise make the texts differ.
  std::string path = fs::canonical(testsupport::ModulePath("pellum")).string();
  std::string folder = fs::path(path).parent_path().string();
  const std::string clsid = "{3B82C72C-2CCD-4EE0-9D75-88F457FECCFF}";
  const std::string ctrl = "CLSID\\" + clsid;
  const std::string page = "CLSID\\{DBD273A6-F4A0-4612-A1EB-5565E22E0ACB}";
  const std::string libid = "{11BE0B64-4403-420A-9DDB-28E22EC54CDC}";
  const std::string lib = "TypeLib\\" + libid;
  const std::string dispatch = "Interface\\{BDC69F1D-E4E8-41B7-8487-F51A3733B88F}";
  const std::string events = "Interface\\{9EAA791D-DE42-4494-B968-AA8D360D3B8C}";
  // The system's own proxy for dispatch interfaces. Both interfaces name it, so the module
  // registers no proxy of its own.
  const std::string proxy = "{00020420-0000-0000-C000-000000000046}";
  // The complete content of the store. As the whole dump is compared, one key too many fails as
  // surely as one missing. The property page has just its name and server path: no threading
  // model, type library or marks.
  std::vector<std::string> expected = {
      "CLSID",
      kNeighbour,
      kNeighbour + "\t[]=neighbour",
      ctrl,
      ctrl + "\t[]=Pellum Control",
      ctrl + "\\Control",
      ctrl + "\\Implemented Categories",
      ctrl + "\\Implemented Categories\\{7DD95801-9882-11CF-9FA9-00AA006C42C4}",
      ctrl + "\\Implemented Categories\\{7DD95802-9882-11CF-9FA9-00AA006C42C4}",
      ctrl + "\\InprocServer32",
      ctrl + "\\InprocServer32\t[]=" + path,
      ctrl + "\\InprocServer32\t[ThreadingModel]=Apartment",
      ctrl + "\\MiscStatus",
      ctrl + "\\MiscStatus\t[]=0",
      ctrl + "\\MiscStatus\\1",
      ctrl + "\\MiscStatus\\1\t[]=131473",
      ctrl + "\\ProgID",
      ctrl + "\\ProgID\t[]=PELLUM.PellumCtrl.1",
      ctrl + "\\ToolboxBitmap32",
      ctrl + "\\ToolboxBitmap32\t[]=" + path + ", 1",
      ctrl + "\\TypeLib",
      ctrl + "\\TypeLib\t[]=" + libid,
      ctrl + "\\Version",
      ctrl + "\\Version\t[]=1.0",
      page,
      page + "\t[]=Pellum Property Page",
      page + "\\InprocServer32",
      page + "\\InprocServer32\t[]=" + path,
      "PELLUM.PellumCtrl.1",
      "PELLUM.PellumCtrl.1\t[]=Pellum Control",
      "PELLUM.PellumCtrl.1\\CLSID",
      "PELLUM.PellumCtrl.1\\CLSID\t[]=" + clsid,
      "Interface",
      dispatch,
      dispatch + "\t[]=_DPellum",
      dispatch + "\\ProxyStubClsid32",
      dispatch + "\\ProxyStubClsid32\t[]=" + proxy,
      dispatch + "\\TypeLib",
      dispatch + "\\TypeLib\t[]=" + libid,
      dispatch + "\\TypeLib\t[Version]=1.0",
      events,
      events + "\t[]=_DPellumEvents",
      events + "\\ProxyStubClsid32",
      events + "\\ProxyStubClsid32\t[]=" + proxy,
      events + "\\TypeLib",
      events + "\\TypeLib\t[]=" + libid,
      events + "\\TypeLib\t[Version]=1.0",
      "TypeLib",
      lib,
      lib + "\\1.0",
      lib + "\\1.0\t[]=Pellum ActiveX Control module",
      lib + "\\1.0\\0",
      lib + "\\1.0\\0\\linux",
      lib + "\\1.0\\0\\linux\t[]=" + path,
      lib + "\\1.0\\FLAGS",
      lib + "\\1.0\\FLAGS\t[]=0",
      lib + "\\1.0\\HELPDIR",
      lib + "\\1.0\\HELPDIR\t[]=" + folder,
  };
  for (const std::string& entry : CategoryEntries()) expected.push_back(entry);
  // Both sides are sorted, so the order in which the steps write does not matter.
  EXPECT_EQ(testsupport::Sorted(store.Dump()), testsupport::Sorted(expected));

  // Unregistration takes the class marks away; the categories and their descriptions stay.
  ASSERT_EQ(module.unregisterServer(), S_OK);
  // The parent keys Interface and TypeLib stay behind empty, while the ProgID key at the top level
  // goes altogether.
  std::vector<std::string> left = {"CLSID", kNeighbour, kNeighbour + "\t[]=neighbour", "Interface",
                                   "TypeLib"};
  for (const std::string& entry : CategoryEntries()) left.push_back(entry);
  EXPECT_EQ(testsupport::Sorted(store.Dump()), testsupport::Sorted(left));
  // A second time there is no type library to remove: that step fails, and nothing changes.
  EXPECT_EQ(module.unregisterServer(), SELFREG_E_TYPELIB);
  EXPECT_EQ(testsupport::Sorted(store.Dump()), testsupport::Sorted(left));
  // Registering again finds the categories in place.
  ASSERT_EQ(module.registerServer(), S_OK);
  // The same list as the first time: a second registration over existing categories adds and loses
  // nothing.
  EXPECT_EQ(testsupport::Sorted(store.Dump()), testsupport::Sorted(expected));
}

TEST(PellumRegistration, AStoreThatCannotBeWrittenFailsAtTheTypeLibrary) {
  // A plain file where a folder is needed: nothing can be created beneath it, whatever the user's
  // rights, which permission bits would not guarantee for root. The process number keeps parallel
  // runs apart.
  fs::path blocker = fs::temp_directory_path() / ("pellum-blocker-" + std::to_string(getpid()));
  std::ofstream(blocker).put('x');
  const char* previous = std::getenv("AGENTDESK_REGISTRY");
  // Taken as a copy before setenv, after which the pointer from getenv may no longer be good.
  std::string saved = previous ? previous : "";
  setenv("AGENTDESK_REGISTRY", (blocker / "registry").c_str(), 1);  // under a plain file
  ModuleEntryPoints module = testsupport::LoadBuiltModule("pellum");
  // The type library is the first step, so its code comes back and not the one for the classes.
  EXPECT_EQ(module.registerServer(), SELFREG_E_TYPELIB);
  setenv("AGENTDESK_REGISTRY", saved.c_str(), 1);
  fs::remove(blocker);
}

// The steps with seams: each records that it ran, and the one the script names fails with the
// script's code. Managers record their calls and their release too.
struct StepScript {
  // Compared with the whole step name, including the number of a creation. The empty default
  // matches no step, so such a script only records.
  std::string failAt;  // "typelib", "classes", "create 2", "mark initializing", ...
  HRESULT code = S_OK;
  // Numbers the managers within one run: "create 1", "create 2" and so on. Each run needs a fresh
  // script, or the numbers would carry on from the last one.
  int creations = 0;
  std::vector<std::string> ran;

  // Records before it decides, so the failing step is itself the last one in `ran`, apart from a
  // release that may follow.
  bool Fails(const std::string& step) {
    ran.push_back(step);
    return step == failAt;
  }
};

// A category that is neither of the two appears by its identifier, so an unexpected one shows up
// as a step name the lists do not contain.
std::string CategoryName(const pellum::CATID& catid) {
  if (catid == pellum::CATID_SafeForInitializing) return "initializing";
  if (catid == pellum::CATID_SafeForScripting) return "scripting";
  return ToString(catid);
}

// Wraps a working manager: each call is recorded, then either fails with the script's code or goes
// on to the real one. The store therefore really changes up to the failing step.
class ScriptedManager final : public pellum::ICatRegister {
 public:
  ScriptedManager(StepScript& script, std::unique_ptr<pellum::ICatRegister> real)
      : script_(script), real_(std::move(real)) {}
  // Destroying the manager is its release, which puts the moment it is dropped into the same list
  // as the calls. The script must outlive every manager.
  ~ScriptedManager() override { script_.ran.push_back("release"); }

  HRESULT RegisterCategories(std::span<const pellum::CategoryInfo> categories) override {
    // One category per call is part of the tested behaviour. A call with several is refused before
    // it is recorded, so it shows as a wrong result and as a missing step.
    if (categories.size() != 1) return E_INVALIDARG;
    if (script_.Fails("categories " + CategoryName(categories[0].catid))) return script_.code;
    return real_->RegisterCategories(categories);
  }
  HRESULT RegisterClassImplCategories(const CLSID& clsid,
                                      std::span<const pellum::CATID> categories) override {
    // The marks belong to the control's class alone; a call for the property page or for two marks
    // at once is refused.
    if (clsid != kPellumCtrl.clsid || categories.size() != 1) return E_INVALIDARG;
    if (script_.Fails("mark " + CategoryName(categories[0]))) return script_.code;
    return real_->RegisterClassImplCategories(clsid, categories);
  }
  HRESULT UnRegisterClassImplCategories(const CLSID& clsid,
                                        std::span<const pellum::CATID> categories) override {
    if (clsid != kPellumCtrl.clsid || categories.size() != 1) return E_INVALIDARG;
    if (script_.Fails("unmark " + CategoryName(categories[0]))) return script_.code;
    return real_->UnRegisterClassImplCategories(clsid, categories);
  }

 private:
  StepScript& script_;
  std::unique_ptr<pellum::ICatRegister> real_;
};

// Builds the steps an entry point takes, each wrapped so that the script hears of it. A step that
// is made to fail never reaches its real counterpart and so writes nothing. The returned steps
// refer to the script, which has to live as long as they do.
pellum::RegistrationSteps ScriptedSteps(StepScript& script, RegistryStore store) {
  pellum::RegistrationSteps real = pellum::StoreRegistrationSteps(store, "/modules/libpellum.so");
  pellum::RegistrationSteps steps;
  // `name` and `run` are captured by value because the inner function outlives this call; the
  // script is captured by reference so that all steps write to one record.
  auto step = [&script](std::string name, std::function<HRESULT()> run) {
    return [&script, name, run] { return script.Fails(name) ? script.code : run(); };
  };
  steps.registerTypeLib = step("typelib", real.registerTypeLib);
  steps.registerClasses = step("classes", real.registerClasses);
  steps.unregisterTypeLib = step("untypelib", real.unregisterTypeLib);
  steps.unregisterClasses = step("unclasses", real.unregisterClasses);
  steps.createCategoryManager = [&script, real](std::unique_ptr<pellum::ICatRegister>* manager) {
    // The counter goes up before the name is made, so the first manager is "create 1". On failure
    // `manager` is left alone, and no release will be recorded.
    if (script.Fails("create " + std::to_string(++script.creations))) return script.code;
    std::unique_ptr<pellum::ICatRegister> inner;
    HRESULT hr = real.createCategoryManager(&inner);
    // Wrapped only when the real creation succeeded; its own failure code is passed on unchanged.
    if (Succeeded(hr)) *manager = std::make_unique<ScriptedManager>(script, std::move(inner));
    return hr;
  };
  return steps;
}

// Both values have the top bit set and do not fit a signed 32-bit literal, hence the casts.
constexpr HRESULT REGDB_E_CLASSNOTREG_CODE = static_cast<HRESULT>(0x80040154);
constexpr HRESULT E_ACCESSDENIED_CODE = static_cast<HRESULT>(0x80070005);

// Every step that can fail, in the order the entry point takes them; the manager is released
// after each category and each mark, and a fresh one is created for the next.
const std::vector<std::string> kRegisterSteps = {
    "typelib",           "classes", "create 1", "categories initializing", "release", "create 2",
    "mark initializing", "release", "create 3", "categories scripting",    "release", "create 4",
    "mark scripting",    "release"};
// Shorter than registering: the two marks go, but no step touches the categories, which other
// controls may share.
const std::vector<std::string> kUnregisterSteps = {"untypelib",           "unclasses", "create 1",
                                                   "unmark initializing", "release",   "create 2",
                                                   "unmark scripting",    "release"};

// What ran up to and including `step`, plus the release of a manager that was obtained.
std::vector<std::string> RanUntil(const std::vector<std::string>& all, const std::string& step) {
  std::vector<std::string> ran;
  // Stops at the first match, so `step` should be a name that occurs once, which "release" does
  // not. "mark initializing" gives the first seven entries of the register list and the release
  // after it, eight in all; "classes" gives just two.
  for (size_t i = 0; i < all.size(); ++i) {
    ran.push_back(all[i]);
    if (all[i] != step) continue;
    // A creation that failed handed over no manager, so there is nothing to release after it.
    if (i + 1 < all.size() && all[i + 1] == "release" && !step.starts_with("create"))
      ran.push_back("release");
    break;
  }
  return ran;
}

TEST(PellumRegistration, StopsAtTheFirstFailingStepWithItsCode) {
  // `code` and `expected` are kept apart because the first two steps have their own answer:
  // whatever fails there is reported as SELFREG_E_TYPELIB or SELFREG_E_CLASS. From the first
  // manager on, the step's code comes back as it is.
  struct Case {
    bool registering;
    std::string failAt;  // "" when every step succeeds
    HRESULT code;        // what the failing step answers
    HRESULT expected;    // what the entry point returns
  };
  const std::vector<Case> cases = {
      {true, "typelib", E_FAIL, SELFREG_E_TYPELIB},
      {true, "classes", E_FAIL, SELFREG_E_CLASS},
      {true, "create 1", REGDB_E_CLASSNOTREG_CODE, REGDB_E_CLASSNOTREG_CODE},
      {true, "categories initializing", E_ACCESSDENIED_CODE, E_ACCESSDENIED_CODE},
      {true, "create 2", REGDB_E_CLASSNOTREG_CODE, REGDB_E_CLASSNOTREG_CODE},
      {true, "mark initializing", E_ACCESSDENIED_CODE, E_ACCESSDENIED_CODE},
      {true, "create 3", E_OUTOFMEMORY, E_OUTOFMEMORY},
      {true, "categories scripting", E_FAIL, E_FAIL},
      {true, "create 4", REGDB_E_CLASSNOTREG_CODE, REGDB_E_CLASSNOTREG_CODE},
      {true, "mark scripting", E_ACCESSDENIED_CODE, E_ACCESSDENIED_CODE},
      {true, "", S_OK, S_OK},
      {false, "untypelib", E_FAIL, SELFREG_E_TYPELIB},
      {false, "unclasses", E_FAIL, SELFREG_E_CLASS},
      {false, "create 1", REGDB_E_CLASSNOTREG_CODE, REGDB_E_CLASSNOTREG_CODE},
      {false, "unmark initializing", E_ACCESSDENIED_CODE, E_ACCESSDENIED_CODE},
      {false, "create 2", E_OUTOFMEMORY, E_OUTOFMEMORY},
      {false, "unmark scripting", E_FAIL, E_FAIL},
      {false, "", S_OK, S_OK},
  };
  testsupport::ScratchFolder folder("pellum-steps");
  int index = 0;
  for (const Case& c : cases) {
    std::string name =
        std::string(c.registering ? "register" : "unregister") + " failing at '" + c.failAt + "'";
    // A new store for each case, so entries from a run that stopped half way cannot help or hinder
    // the next.
    RegistryStore store((folder / ("registry-" + std::to_string(++index))).string());
    // Unregistering needs a complete registration first, or its first step would fail by itself
    // and the later cases would not be reached. The separate script keeps these steps out of the
    // list checked below.
    if (!c.registering) {
      StepScript setup;
      ASSERT_EQ(pellum::RegisterPellum(ScriptedSteps(setup, store)), S_OK);
    }
    StepScript script;
    script.failAt = c.failAt;
    script.code = c.code;
    pellum::RegistrationSteps steps = ScriptedSteps(script, store);
    HRESULT hr = c.registering ? pellum::RegisterPellum(steps) : pellum::UnregisterPellum(steps);
    EXPECT_EQ(hr, c.expected) << name;
    const std::vector<std::string>& all = c.registering ? kRegisterSteps : kUnregisterSteps;
    // Compared in full, so the test also shows that nothing runs after the failing step, neither a
    // later step nor an attempt to undo earlier ones.
    EXPECT_EQ(script.ran, c.failAt.empty() ? all : RanUntil(all, c.failAt)) << name;
  }
}

TEST(PellumRegistration, UnregisteringWithoutARegisteredTypeLibraryFailsAndRemovesNothing) {
  const std::string typeLib = "TypeLib\\{11BE0B64-4403-420A-9DDB-28E22EC54CDC}";
  // `prepare` brings an empty store into a state in which version 1.0 of the type library is not
  // registered.
  struct Case {
    const char* store;
    std::function<void(RegistryStore&)> prepare;
  };
  // Its ASSERT ends this helper only. The caller goes on, with the failure noted against the test.
  auto registered = [](RegistryStore& store) {
    StepScript setup;
    ASSERT_EQ(pellum::RegisterPellum(ScriptedSteps(setup, store)), S_OK);
  };
  const Case cases[] = {
      {"empty", [](RegistryStore&) {}},
      {"unregistered already",
       [&](RegistryStore& store) {
         registered(store);
         StepScript first;
         ASSERT_EQ(pellum::UnregisterPellum(ScriptedSteps(first, store)), S_OK);
       }},
      {"without its type library",
       [&](RegistryStore& store) {
         registered(store);
         // The class entries are still there; the missing library alone must be enough to refuse.
         ASSERT_EQ(store.DeleteKey(typeLib), S_OK);
       }},
      {"with another version of the type library",
       [&](RegistryStore& store) {
         // Another version under the same library identifier does not stand in for 1.0, and its
         // entries must come through untouched.
         registered(store);
         ASSERT_EQ(store.DeleteKey(typeLib + "\\1.0"), S_OK);
         ASSERT_EQ(store.SetValue(typeLib + "\\2.0\\0\\linux", "", "/elsewhere.so"), S_OK);
       }},
  };
  testsupport::ScratchFolder folder("pellum-unregistered");
  int index = 0;
  for (const Case& c : cases) {
    RegistryStore store((folder / ("registry-" + std::to_string(++index))).string());
    c.prepare(store);
    // Taken after the preparation, so the comparison covers exactly what the unregistration does.
    std::vector<std::string> before = store.Dump();
    StepScript script;
    // The script names no failing step: the error comes from the real type library step, which
    // finds nothing to remove.
    EXPECT_EQ(pellum::UnregisterPellum(ScriptedSteps(script, store)), SELFREG_E_TYPELIB) << c.store;
    // The classes step is never reached, so the control's entries remain where the case had them.
    EXPECT_EQ(script.ran, std::vector<std::string>{"untypelib"}) << c.store;
    EXPECT_EQ(store.Dump(), before) << c.store;
  }
}

// `agentdesk unregister` run twice: the terminal client address control says the second time
// that there was nothing to remove; the other modules answer success, as the shared entry points
// do.
TEST(PellumRegistration, ASecondAgentdeskUnregisterFailsForPellumOnly) {
  testsupport::ScratchRegistry scratch("pellum-twice");
  // What the second unregister ends with: its exit code and its complete output, with the newline.
  struct Case {
    const char* module;
    int secondExit;
    std::string secondLine;
  };
  const Case cases[] = {
      {"pellum", 1,
       "unregister failed for " + testsupport::ModulePath("pellum") +
           ": 0x80040200 (SELFREG_E_TYPELIB: the type library could not be unregistered; is the "
           "module registered?)\n"},
      {"corvane", 0, "unregistered " + testsupport::ModulePath("corvane") + "\n"},
  };
  for (const Case& c : cases) {
    // Each command is a process of its own, so the second unregister can learn only from the
    // registry that the first has already run.
    testsupport::ChildResult registering =
        testsupport::RunChild({AGENTDESK_TEST_HOST, "register", c.module}, "");
    ASSERT_TRUE(registering.finished && registering.exitCode == 0) << registering.output;
    testsupport::ChildResult first =
        testsupport::RunChild({AGENTDESK_TEST_HOST, "unregister", c.module}, "");
    EXPECT_TRUE(first.finished) << c.module;
    // The first removal must succeed for both modules; otherwise the different second answers
    // would prove nothing.
    EXPECT_EQ(first.exitCode, 0) << c.module << ": " << first.output;
    testsupport::ChildResult second =
        testsupport::RunChild({AGENTDESK_TEST_HOST, "unregister", c.module}, "");
    EXPECT_TRUE(second.finished) << c.module;
    EXPECT_EQ(second.exitCode, c.secondExit) << c.module;
    // Equality, not a search: the command prints this one line and nothing besides.
    EXPECT_EQ(second.output, c.secondLine);
  }
}

TEST(PellumRegistration, AFailingStepLeavesWhatEarlierStepsWrote) {
  testsupport::ScratchFolder folder("pellum-left");
  const std::string typeLib = "TypeLib\\{11BE0B64-4403-420A-9DDB-28E22EC54CDC}";
  const std::string control = "CLSID\\{3B82C72C-2CCD-4EE0-9D75-88F457FECCFF}";
  const std::string initializing =
      control + "\\Implemented Categories\\{7DD95802-9882-11CF-9FA9-00AA006C42C4}";
  const std::string scripting =
      control + "\\Implemented Categories\\{7DD95801-9882-11CF-9FA9-00AA006C42C4}";
  // Keys to look for after registration stopped at `failAt`, and keys that must not be there yet.
  struct Case {
    std::string failAt;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  // Registration does not roll back. In the third case the initializing category was written
  // before its mark failed, so the category key is present, the mark is absent and scripting was
  // never begun.
  const std::vector<Case> cases = {
      {"classes", {typeLib}, {control, "Component Categories"}},
      {"create 1", {typeLib, control}, {"Component Categories"}},
      {"mark initializing", {kInitializing}, {initializing, kScripting}},
      {"mark scripting", {kInitializing, initializing, kScripting}, {scripting}},
  };
  int index = 0;
  for (const Case& c : cases) {
    RegistryStore store((folder / ("registry-" + std::to_string(++index))).string());
    StepScript script;
    script.failAt = c.failAt;
    // One code serves all cases, since only the store is looked at here, not which error comes
    // back.
    script.code = E_FAIL;
    EXPECT_NE(pellum::RegisterPellum(ScriptedSteps(script, store)), S_OK) << c.failAt;
    for (const std::string& key : c.present) EXPECT_TRUE(store.KeyExists(key)) << c.failAt << key;
    for (const std::string& key : c.absent) EXPECT_FALSE(store.KeyExists(key)) << c.failAt << key;
  }
}

// A description holds 127 characters, the room a 128-character Windows field leaves beside its
// terminator. Text of 200 is cut to 127, and a short one stays as it is.
TEST(PellumRegistration, CategoryDescriptionsAreCutTo127Characters) {
  std::u16string longText(200, u'd');
  pellum::CategoryInfo info =
      pellum::MakeCategoryInfo(pellum::CATID_SafeForScripting, 0x0409, longText);
  EXPECT_EQ(info.description.size(), 127u);
  EXPECT_EQ(pellum::MakeCategoryInfo(pellum::CATID_SafeForScripting, 0x0409, u"short").description,
            u"short");

  testsupport::ScratchFolder folder("pellum-categories");
  RegistryStore store((folder / "registry").string());
  std::unique_ptr<pellum::ICatRegister> manager = pellum::StoreCategoryManager(store);
  // Filled in directly, past MakeCategoryInfo, so all 200 characters reach the manager and it has
  // to make the cut itself.
  pellum::CategoryInfo raw{pellum::CATID_SafeForScripting, 0x0409, longText};
  ASSERT_EQ(manager->RegisterCategories(std::span(&raw, 1)), S_OK);
  // The value is named after the language identifier in hexadecimal without leading zeros: 0x0409
  // becomes "409".
  std::optional<std::string> stored = store.GetValue(kScripting, "409");
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, std::string(127, 'd'));
}

}  // namespace
