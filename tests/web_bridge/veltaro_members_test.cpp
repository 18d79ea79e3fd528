// The web bridge's members as the host page calls them: the table and its identifiers, the two
// fields, GetWeb, the [in,out] arguments, UTF-16 kept whole, and the browser's placement.
#include <gtest/gtest.h>

#include "web_bridge/web_bridge_fixture.h"

namespace webbridgetest {
namespace {

// Tests that call Embed without pages still navigate here; the frame records the URL before it
// looks for a page.
const std::u16string kPanel = u"http://127.0.0.32/panel.html";

using VeltaroMembersTest = WebBridgeTest;

// A host-page object that answers nothing; only its identity matters.
class PageObject final : public ComObject<IDispatch> {
 public:
  // Refusing every name and identifier means that the control can store and return this object but
  // gets nothing from calling it.
  HRESULT GetIDsOfNames(std::u16string_view, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID, uint16_t, std::span<const Variant>, Variant*, ExcepInfo*) override {
    return DISP_E_MEMBERNOTFOUND;
  }
  const InterfaceInfo* GetTypeInfo() override { return nullptr; }
};

// A comparable extract of one table row. `name` is a view, so the control that supplied the table
// must outlive the entries.
struct Entry {
  std::string_view name;
  DISPID id;
  MemberKind kind;
  std::vector<ParamDir> dirs;
  friend bool operator==(const Entry&, const Entry&) = default;
};

// The identifier is printed in hex to match how the expected table is written.
void PrintTo(const Entry& entry, std::ostream* out) {
  *out << entry.name << " 0x" << std::hex << entry.id << " kind " << int(entry.kind);
}

TEST_F(VeltaroMembersTest, TableHasTheInterfacesIdentifiers) {
  ComPtr<IDispatch> control = Create("Veltaro.Veltaro");
  const InterfaceInfo* table = control->GetTypeInfo();
  ASSERT_TRUE(table);
  EXPECT_EQ(table->name, "_Veltaro");
  std::vector<Entry> entries;
  for (const MemberInfo& member : table->members) {
    Entry entry{member.name, member.id, member.kind, {}};
    // Just the directions are kept, so a difference in parameter names or types does not fail this
    // comparison.
    for (const ParamInfo& param : member.params) entry.dirs.push_back(param.dir);
    entries.push_back(entry);
  }
  using enum MemberKind;
  const ParamDir InOut = ParamDir::InOut, In = ParamDir::In;
  // Vector equality also fixes the order of the rows. The accessors of a property share one
  // identifier and differ in kind, and WebData, unlike WebParent, has no PropertyPutRef. The gap
  // from 0x60030005 to 0x60030007 belongs to the identifiers the next test expects to be refused.
  EXPECT_EQ(entries, (std::vector<Entry>{
                         {"WebData", 0x40030000, PropertyGet, {}},
                         {"WebData", 0x40030000, PropertyPut, {In}},
                         {"WebParent", 0x40030001, PropertyGet, {}},
                         {"WebParent", 0x40030001, PropertyPut, {In}},
                         {"WebParent", 0x40030001, PropertyPutRef, {In}},
                         {"GetWeb", 0x60030000, Method, {}},
                         {"Navigate", 0x60030001, Method, {InOut}},
                         {"SetData", 0x60030002, Method, {InOut}},
                         {"GetWebParent", 0x60030003, Method, {}},
                         {"SetWebParent", 0x60030004, Method, {InOut}},
                         {"ClearWeb", 0x60030008, Method, {}},
                     }));
  for (const MemberInfo& member : table->members)
    if (member.kind == Method) {
      // This holds for methods that have nothing to return as well; ClearWeb, for one, answers
      // with an empty Variant.
      EXPECT_EQ(member.result, VT_VARIANT) << member.name;
    }
}

TEST_F(VeltaroMembersTest, ThePrivateProceduresIdentifiersAreNotCallable) {
  ComPtr<IDispatch> control = Embed();
  // The interface is called directly here, without the Call helper, so the test itself must move
  // to the page thread.
  page_.Run([&] {
    for (DISPID id : {0x60030005, 0x60030006, 0x60030007}) {
      for (uint16_t flags : {DISPATCH_METHOD, DISPATCH_PROPERTYGET, DISPATCH_PROPERTYPUT}) {
        Variant args[] = {Variant(1)};
        // A put carries one value and the other two flags none, so that the refusal is about the
        // identifier and not about a malformed call. Three identifiers with three flags give nine
        // refusals.
        std::span<const Variant> passed(args, flags == DISPATCH_PROPERTYPUT ? 1 : 0);
        Variant result;
        ExcepInfo excep;
        EXPECT_EQ(control->Invoke(id, flags, passed, &result, &excep), DISP_E_MEMBERNOTFOUND)
            << std::hex << id << " flags " << flags;
      }
    }
    // The names must be unknown too, or a caller could obtain an identifier for them at run time.
    for (std::u16string_view name : {u"FitWeb", u"timerCheck_Timer", u"UserControl_Resize"}) {
      DISPID id = 0;
      EXPECT_EQ(control->GetIDsOfNames(name, &id), DISP_E_UNKNOWNNAME);
    }
    Variant result;
    ExcepInfo excep;
    // The control case: the same style of call with a public identifier works, so the refusals
    // above do not come from how the call is made.
    EXPECT_EQ(control->Invoke(0x60030008, DISPATCH_METHOD, {}, &result, &excep), S_OK);
  });
  // The single entry comes from ClearWeb, so none of the refused calls navigated.
  EXPECT_EQ(Record().navigations, std::vector<std::u16string>{u"about:blank"});
}

// Without a site `offersBrowser` has no effect on the control, because EmbedWith then receives
// null.
struct NoDocumentCase {
  const char* name;
  bool sited;
  bool offersBrowser;
};

void PrintTo(const NoDocumentCase& c, std::ostream* out) {
  *out << c.name;
}

class NoDocumentTest : public WebBridgeTest,
                       public ::testing::WithParamInterface<NoDocumentCase> {};

// An error, not an empty value: before any Navigate, and for good without a browser to load in.
TEST_P(NoDocumentTest, GetWebFailsWhileNoDocumentIsLoaded) {
  ComPtr<TestSite> site = MakeObject<TestSite>(GetParam().offersBrowser, Pages{});
  ComPtr<IDispatch> control = EmbedWith(GetParam().sited ? site.Get() : nullptr);
  testsupport::Outcome web = Call(control.Get(), "GetWeb");
  // With a browser this is the frame's own answer before any page is current; without one the
  // control has to report the same code itself.
  EXPECT_EQ(web.code, BROWSER_E_NODOCUMENT);
  EXPECT_EQ(web.value.Type(), VT_EMPTY);
  EXPECT_FALSE(web.message.empty());
  // The rest is for controls that have nowhere to load a page. With a browser Navigate would
  // supply a document and the last check would not hold.
  if (GetParam().offersBrowser) return;

  // Navigate and ClearWeb succeed without a browser, so a host page sees the lack of one through
  // GetWeb.
  EXPECT_EQ(Navigate(control.Get(), kPanel).code, S_OK);
  EXPECT_EQ(Call(control.Get(), "ClearWeb").code, S_OK);
  EXPECT_EQ(Call(control.Get(), "GetWeb").code, BROWSER_E_NODOCUMENT);
}

INSTANTIATE_TEST_SUITE_P(, NoDocumentTest,
                         ::testing::Values(NoDocumentCase{"BrowserBeforeNavigate", true, true},
                                           NoDocumentCase{"SiteWithoutBrowser", true, false},
                                           NoDocumentCase{"NoSite", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VeltaroMembersTest, GetWebReturnsTheLoadedPagesWindow) {
  ComPtr<IDispatch> control = Embed({{kPanel, {}}});
  ASSERT_EQ(Navigate(control.Get(), kPanel).code, S_OK);
  // A delivery means that the document has become current, so GetWeb does not depend on how far
  // loading has got.
  ASSERT_TRUE(WaitForDeliveries(1));
  testsupport::Outcome web = Call(control.Get(), "GetWeb");
  ASSERT_EQ(web.code, S_OK);
  ASSERT_EQ(web.value.Type(), VT_DISPATCH);
  // FakeWindow answers `location` with the URL it was made for, which shows whose window came
  // back.
  EXPECT_EQ(Get(web.value.Dispatch(), "location").value, Variant(kPanel));
}

struct ArgumentCase {
  const char* name;
  bool byReference;
};

void PrintTo(const ArgumentCase& c, std::ostream* out) {
  *out << c.name;
}

class ArgumentTest : public WebBridgeTest, public ::testing::WithParamInterface<ArgumentCase> {};

// The control reads its [in,out] arguments and never writes them.
TEST_P(ArgumentTest, InOutArgumentsArriveEitherWayAndStayAsTheyWere) {
  ComPtr<IDispatch> control = Embed();
  Variant url(kPanel), data(u"agent 1001");
  ComPtr<PageObject> object = MakeObject<PageObject>();
  Variant parent(ComPtr<IDispatch>(object.Get()));
  // MakeRef points at the caller's cell, so a write by the control would reach it; the by-value
  // case passes a copy. The cells must therefore outlive the calls.
  auto pass = [&](Variant& cell) {
    return GetParam().byReference ? Variant::MakeRef(&cell) : cell;
  };
  EXPECT_EQ(Call(control.Get(), "Navigate", {pass(url)}).value.Type(), VT_EMPTY);
  EXPECT_EQ(Call(control.Get(), "SetData", {pass(data)}).value.Type(), VT_EMPTY);
  EXPECT_EQ(Call(control.Get(), "SetWebParent", {pass(parent)}).value.Type(), VT_EMPTY);

  EXPECT_EQ(Record().navigations, std::vector<std::u16string>{kPanel});
  EXPECT_EQ(Get(control.Get(), "WebData").value, Variant(u"agent 1001"));
  // The stored value must be the object itself and not a reference to the test's `parent` cell.
  EXPECT_EQ(Identity(Call(control.Get(), "GetWebParent").value.Dispatch()), Identity(object.Get()));
  // These checks matter most for ByReference, where the control had access to the originals.
  EXPECT_EQ(url, Variant(kPanel));
  EXPECT_EQ(data, Variant(u"agent 1001"));
  EXPECT_EQ(Identity(parent.Dispatch()), Identity(object.Get()));
}

INSTANTIATE_TEST_SUITE_P(, ArgumentTest,
                         ::testing::Values(ArgumentCase{"ByValue", false},
                                           ArgumentCase{"ByReference", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Texts no ANSI code page holds reach the field and the browser unit for unit.
TEST_F(VeltaroMembersTest, StringsStayUtf16Whole) {
  ComPtr<IDispatch> control = Embed();
  // The cases are an empty text, Chinese, a surrogate pair with accented and currency characters,
  // and an unpaired surrogate with an embedded nul. The nul is appended separately because
  // building a string from a literal stops at the first one. That last text has 23 units, and
  // cutting it at the nul would leave 11.
  const std::u16string texts[] = {
      u"",
      u"坐席 1001 振铃",
      u"\U0001F4DE caller \u00E9\u20AC",
      std::u16string(u"lone \xDC00 half") + u'\0' + u"after a nul",
  };
  for (const std::u16string& text : texts) {
    ASSERT_EQ(Call(control.Get(), "SetData", {Variant(text)}).code, S_OK);
    EXPECT_EQ(Get(control.Get(), "WebData").value, Variant(text));
    // The added mark makes this value differ from the one SetData left, so a put that did nothing
    // would be noticed. In the last text it also stands after the nul.
    ASSERT_EQ(Put(control.Get(), "WebData", Variant(text + u"!")).code, S_OK);
    EXPECT_EQ(Get(control.Get(), "WebData").value, Variant(text + u"!"));
    ASSERT_EQ(Navigate(control.Get(), u"http://127.0.0.32/?q=" + text).code, S_OK);
    EXPECT_EQ(Record().navigations.back(), u"http://127.0.0.32/?q=" + text);
  }
}

TEST_F(VeltaroMembersTest, FieldsStartEmptyAndKeepWhatIsWritten) {
  ComPtr<IDispatch> control = Embed();
  // WebData starts as an empty string while WebParent starts as VT_EMPTY, so a caller can tell an
  // unset parent by its type.
  EXPECT_EQ(Get(control.Get(), "WebData").value, Variant(u""));
  EXPECT_EQ(Get(control.Get(), "WebParent").value.Type(), VT_EMPTY);
  EXPECT_EQ(Call(control.Get(), "GetWebParent").value.Type(), VT_EMPTY);
  // Any value may stand in WebParent.
  ASSERT_EQ(Put(control.Get(), "WebParent", Variant(42)).code, S_OK);
  // The value goes in through the property and out through the method, then the other way round
  // below, which shows that both use one field.
  EXPECT_EQ(Call(control.Get(), "GetWebParent").value, Variant(42));
  ASSERT_EQ(Call(control.Get(), "SetWebParent", {Variant(u"text")}).code, S_OK);
  EXPECT_EQ(Get(control.Get(), "WebParent").value, Variant(u"text"));
}

enum class ParentWrite { SetWebParent, Put, PutRef };

class WebParentTest : public WebBridgeTest, public ::testing::WithParamInterface<ParentWrite> {};

// An object assignment shares the object: both reads hand back the very object written.
TEST_P(WebParentTest, KeepsTheObjectsIdentity) {
  ComPtr<IDispatch> control = Embed();
  ComPtr<PageObject> object = MakeObject<PageObject>();
  Variant written{ComPtr<IDispatch>(object.Get())};
  testsupport::Outcome outcome;
  switch (GetParam()) {
    case ParentWrite::SetWebParent:
      // Passed by reference, so the control must take its own reference to the object instead of
      // remembering the cell.
      outcome = Call(control.Get(), "SetWebParent", {Variant::MakeRef(&written)});
      break;
    case ParentWrite::Put:
      outcome = OnPage(control.Get(), "WebParent", DISPATCH_PROPERTYPUT, {written});
      break;
    case ParentWrite::PutRef:
      outcome = OnPage(control.Get(), "WebParent", DISPATCH_PROPERTYPUTREF, {written});
      break;
  }
  ASSERT_EQ(outcome.code, S_OK);
  // Counted before the reads below, since each returned Variant holds a further reference. A
  // control that kept just the cell's address would give 2.
  EXPECT_EQ(testsupport::RefCount(object.Get()), 3u);  // ours, `written` and the control's

  for (const testsupport::Outcome& read :
       {Call(control.Get(), "GetWebParent"), Get(control.Get(), "WebParent")}) {
    ASSERT_EQ(read.value.Type(), VT_DISPATCH);
    EXPECT_EQ(Identity(read.value.Dispatch()), Identity(object.Get()));
  }
}

// GoogleTest needs a unique, non-empty name of letters, digits or underscores for each value, so a
// new ParentWrite needs its own case here.
std::string WriteName(const ::testing::TestParamInfo<ParentWrite>& info) {
  switch (info.param) {
    case ParentWrite::SetWebParent: return "SetWebParent";
    case ParentWrite::Put: return "Put";
    case ParentWrite::PutRef: return "PutRef";
  }
  return "";
}

INSTANTIATE_TEST_SUITE_P(, WebParentTest,
                         ::testing::Values(ParentWrite::SetWebParent, ParentWrite::Put,
                                           ParentWrite::PutRef),
                         WriteName);

TEST_F(VeltaroMembersTest, TheBrowserCoversTheControlAtEverySize) {
  ComPtr<IDispatch> control = Embed();
  // Sited, the control fits the browser to its default extent.
  EXPECT_EQ(Record().placements, (std::vector<Placement>{{0, 0, 8280, 6120}}));
  // A failed ASSERT in this lambda leaves just the lambda; the placement check after it still
  // runs.
  page_.Run([&] {
    ComPtr<IControlExtent> extent = control.As<IControlExtent>();
    ASSERT_TRUE(extent);
    int32_t width = 0, height = 0;
    ASSERT_EQ(extent->GetExtent(&width, &height), S_OK);
    EXPECT_EQ(width, 8280);
    EXPECT_EQ(height, 6120);
    EXPECT_EQ(extent->SetExtent(3000, 2000), S_OK);
    // One side grows and the other shrinks, so a control that refits for growth in both directions
    // alone would fail.
    EXPECT_EQ(extent->SetExtent(4500, 1500), S_OK);
  });
  // The exact list shows one placement for each SetExtent, none for GetExtent, and an origin that
  // stays at 0, 0.
  EXPECT_EQ(Record().placements,
            (std::vector<Placement>{{0, 0, 8280, 6120}, {0, 0, 3000, 2000}, {0, 0, 4500, 1500}}));
}

}  // namespace
}  // namespace webbridgetest
