// The handover of the loader: after Navigate the control's timer tries the inner page every tick
// until one SetPageLoader call works, then stops; ClearWeb leaves the timer as it is; the page's
// calls on the loader from inside SetPageLoader are served nested in the tick.
#include <gtest/gtest.h>

#include "support/scratch_registry.h"
#include "web_bridge/web_bridge_fixture.h"

namespace webbridgetest {
namespace {

// FakeBrowser looks each URL up by its exact text, so one missing from a test's Embed list still
// navigates but loads a page without SetPageLoader.
const std::u16string kPanel = u"http://127.0.0.31/panel.html";
const std::u16string kOther = u"http://127.0.0.31/other.html";
const std::u16string kSilent = u"http://127.0.0.31/silent.html";  // never defines SetPageLoader

using HandoverTest = WebBridgeTest;

// With InnerPage's defaults the first window request makes the page current and finds the function
// defined, so the first tick can deliver.
TEST_F(HandoverTest, HandsTheControlToThePageOnceAndStops) {
  ComPtr<IDispatch> control = Embed({{kPanel, {}}});
  ASSERT_EQ(Navigate(control.Get(), kPanel).code, S_OK);
  ASSERT_TRUE(WaitForDeliveries(1));
  // The pause comes before the snapshot because a second delivery could only come from a later
  // tick; an earlier snapshot would miss it.
  EXPECT_TRUE(StaysQuiet());
  BrowserRecord record = Record();
  ASSERT_EQ(record.deliveries.size(), 1u);
  EXPECT_EQ(record.deliveries[0].url, kPanel);
  // The record holds a bare pointer. Comparing it is sound while `control` is still held, since
  // the address cannot have been reused.
  EXPECT_EQ(record.deliveries[0].loader, Identity(control.Get()).Get());
}

// The page's fields set how many ticks fail, and `deliveredAt` counts window requests from 1,
// including the failed ones.
struct RetryCase {
  const char* name;
  InnerPage page;
  int deliveredAt;  // the window request whose tick works
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of its
// type.
void PrintTo(const RetryCase& c, std::ostream* out) {
  *out << c.name;
}

class RetryTest : public WebBridgeTest, public ::testing::WithParamInterface<RetryCase> {};

// Every failure of a tick is a retry on the next; the first success is the only one.
TEST_P(RetryTest, RetriesEachTickUntilTheCallWorks) {
  ComPtr<IDispatch> control = Embed({{kPanel, GetParam().page}});
  ASSERT_EQ(Navigate(control.Get(), kPanel).code, S_OK);
  ASSERT_TRUE(WaitForDeliveries(1));
  EXPECT_TRUE(StaysQuiet());
  BrowserRecord record = Record();
  ASSERT_EQ(record.deliveries.size(), 1u);
  EXPECT_EQ(record.deliveries[0].atRequest, GetParam().deliveredAt);
  // The total equals the delivering request, so no tick asked for a window after the one that
  // worked.
  EXPECT_EQ(record.windowRequests, GetParam().deliveredAt);
}

// In all three cases requests 1 to 3 fail and 4 works. `loadingTicks` of 3 is seen as 3, 2, 1,
// then 0, which swaps the document in. `definesLoaderAt` of 4 gives a window each time but an
// unknown name until the page's fourth request. `throwsFor` falls from 3 to 0 over three
// exceptions.
INSTANTIATE_TEST_SUITE_P(, RetryTest,
                         ::testing::Values(RetryCase{"NoDocumentYet", {.loadingTicks = 3}, 4},
                                           RetryCase{"NoFunctionYet", {.definesLoaderAt = 4}, 4},
                                           RetryCase{"FunctionThrows", {.throwsFor = 3}, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HandoverTest, APageWithoutTheFunctionIsPolledUntilANavigateToOneWithIt) {
  ComPtr<IDispatch> control = Embed({{kSilent, {.definesLoaderAt = std::nullopt}}, {kPanel, {}}});
  ASSERT_EQ(Navigate(control.Get(), kSilent).code, S_OK);
  // Ten requests without a delivery show that the timer is still running when the second Navigate
  // arrives, so the test covers navigating during polling.
  ASSERT_TRUE(WaitForRequests(10));
  EXPECT_TRUE(Record().deliveries.empty());

  ASSERT_EQ(Navigate(control.Get(), kPanel).code, S_OK);
  ASSERT_TRUE(WaitForDeliveries(1));
  EXPECT_TRUE(StaysQuiet());
  BrowserRecord record = Record();
  ASSERT_EQ(record.deliveries.size(), 1u);
  EXPECT_EQ(record.deliveries[0].url, kPanel);
}

TEST_F(HandoverTest, APageThatDefinesTheFunctionLateGetsItWithinATick) {
  ComPtr<IDispatch> control = Embed({{kPanel, {.definesLoaderAt = std::nullopt}}});
  ASSERT_EQ(Navigate(control.Get(), kPanel).code, S_OK);
  // DefineLoaderNow marks the current document and does nothing without one, so the page must have
  // been requested first.
  ASSERT_TRUE(WaitForRequests(30));
  // The returned count is read under the same lock that sets the flag. If it is 30, a tick between
  // its window request and its call can still deliver at 30; otherwise the next tick delivers at
  // 31. Hence the bound of `definedAt + 1`.
  int definedAt = site_->Browser()->DefineLoaderNow();
  ASSERT_TRUE(WaitForDeliveries(1));
  BrowserRecord record = Record();
  ASSERT_EQ(record.deliveries.size(), 1u);
  EXPECT_LE(record.deliveries[0].atRequest, definedAt + 1);
}

// `otherLoadingTicks` decides which document is still current when the timer's first tick after
// the second Navigate asks for a window.
struct SecondNavigateCase {
  const char* name;
  int otherLoadingTicks;
  std::u16string receiver;  // the page current at the first tick that works
};

void PrintTo(const SecondNavigateCase& c, std::ostream* out) {
  *out << c.name;
}

class SecondNavigateTest : public WebBridgeTest,
                           public ::testing::WithParamInterface<SecondNavigateCase> {};

TEST_P(SecondNavigateTest, DeliversExactlyOneMoreCall) {
  ComPtr<IDispatch> control =
      Embed({{kPanel, {}}, {kOther, {.loadingTicks = GetParam().otherLoadingTicks}}});
  ASSERT_EQ(Navigate(control.Get(), kPanel).code, S_OK);
  // The first handover must be over before the second Navigate. Otherwise one delivery could serve
  // both navigations and the count of two would not be reached.
  ASSERT_TRUE(WaitForDeliveries(1));
  ASSERT_EQ(Navigate(control.Get(), kOther).code, S_OK);
  ASSERT_TRUE(WaitForDeliveries(2));
  EXPECT_TRUE(StaysQuiet());
  BrowserRecord record = Record();
  ASSERT_EQ(record.deliveries.size(), 2u);
  EXPECT_EQ(record.deliveries[1].url, GetParam().receiver);
}

// With 0 loading ticks the next request swaps in kOther, which receives the call. With 3, that
// request still finds kPanel, whose function is already defined, so kPanel is called a second time
// and the timer stops while kOther is pending.
INSTANTIATE_TEST_SUITE_P(, SecondNavigateTest,
                         ::testing::Values(SecondNavigateCase{"ToTheNewPage", 0, kOther},
                                           SecondNavigateCase{"ToThePreviousPageStillShown", 3,
                                                              kPanel}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ClearCase {
  const char* name;
  std::u16string page;
  bool keepsPolling;
};

void PrintTo(const ClearCase& c, std::ostream* out) {
  *out << c.name;
}

class ClearWebTest : public WebBridgeTest, public ::testing::WithParamInterface<ClearCase> {};

// about:blank never answers; the timer stays as ClearWeb found it.
TEST_P(ClearWebTest, NavigatesToABlankPageAndLeavesTheTimerAsItIs) {
  ComPtr<IDispatch> control = Embed({{kSilent, {.definesLoaderAt = std::nullopt}}, {kPanel, {}}});
  ASSERT_EQ(Navigate(control.Get(), GetParam().page).code, S_OK);
  // This sets up the state ClearWeb must preserve: five requests prove a running timer on the
  // silent page, one delivery ends the polling on the other.
  ASSERT_TRUE(GetParam().keepsPolling ? WaitForRequests(5) : WaitForDeliveries(1));
  // The count is 0 while polling and 1 after the handover, so the later check compares against it
  // instead of a fixed number.
  size_t deliveries = Record().deliveries.size();

  testsupport::Outcome cleared = Call(control.Get(), "ClearWeb");
  EXPECT_EQ(cleared.code, S_OK);
  EXPECT_EQ(cleared.value.Type(), VT_EMPTY);
  // Quiet is expected just for the stopped timer. In the polling case StaysQuiet must return
  // false, because requests go on against the blank page.
  EXPECT_EQ(StaysQuiet(), !GetParam().keepsPolling);
  BrowserRecord record = Record();
  EXPECT_EQ(record.navigations.back(), u"about:blank");
  // about:blank is not in the page map, so it has no SetPageLoader and cannot add a delivery even
  // while the timer polls it.
  EXPECT_EQ(record.deliveries.size(), deliveries);
}

INSTANTIATE_TEST_SUITE_P(, ClearWebTest,
                         ::testing::Values(ClearCase{"WhilePolling", kSilent, true},
                                           ClearCase{"AfterTheHandover", kPanel, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HandoverTest, ABrowserThatCannotLoadFailsNavigateWithoutStartingTheTimer) {
  // about:blank is refused as well, so that the navigation made by ClearWeb fails too and its S_OK
  // below means something.
  ComPtr<IDispatch> control =
      Embed({{kPanel, {.refused = true}}, {u"about:blank", {.refused = true}}});
  testsupport::Outcome navigated = Navigate(control.Get(), kPanel);
  EXPECT_EQ(navigated.code, E_ACCESSDENIED);
  EXPECT_TRUE(StaysQuiet());
  // Navigate is recorded even when refused, so the navigation list could not show this; zero
  // window requests show that no tick ran.
  EXPECT_EQ(Record().windowRequests, 0);
  // ClearWeb ignores the failure.
  EXPECT_EQ(Call(control.Get(), "ClearWeb").code, S_OK);
}

// A host-page object: its function answers its argument plus one, on the thread it is called on.
class HostPageObject final : public ComObject<IDispatch> {
 public:
  HRESULT GetIDsOfNames(std::u16string_view name, DISPID* id) override {
    if (name != u"someFunction") return DISP_E_UNKNOWNNAME;
    *id = 1;
    return S_OK;
  }
  HRESULT Invoke(DISPID id, uint16_t, std::span<const Variant> args, Variant* result,
                 ExcepInfo*) override {
    // A wrong argument count gets the same answer as an unknown identifier, so a call that loses
    // its argument on the way shows up as a failed code.
    if (id != 1 || args.size() != 1) return DISP_E_MEMBERNOTFOUND;
    Variant number;
    // The argument is converted rather than required to be VT_I4, so other numeric types work as
    // well.
    if (Failed(ChangeType(args[0], VT_I4, &number))) return DISP_E_TYPEMISMATCH;
    // Set after the argument checks, so it tells of a call that was really answered, on a thread
    // that has an apartment.
    calledOnPage = CurrentApartment().Get() != nullptr;
    if (result) *result = Variant(number.I4() + 1);
    return S_OK;
  }
  const InterfaceInfo* GetTypeInfo() override { return nullptr; }

  bool calledOnPage = false;
};

TEST_F(HandoverTest, CallsThePageMakesOnTheLoaderInsideSetPageLoaderAreServed) {
  // The script writes here by reference from the renderer thread, so this must outlive the
  // handover.
  struct Seen {
    testsupport::Outcome data, parent, answer, set;
  } seen;
  InnerPage panel;
  // The script runs on its own thread while the page thread waits inside the tick. Each Call goes
  // back to that waiting thread, so if the wait did not serve calls, neither side could go on and
  // the deadlock limit would end the program.
  panel.onLoader = [&seen](PageScope& page) {
    seen.data = page.Call(page.loader, "WebData", DISPATCH_PROPERTYGET);
    seen.parent = page.Call(page.loader, "GetWebParent", DISPATCH_METHOD);
    // This uses the object returned by the call before it, so the order of the calls matters. The
    // argument 1 should come back as 2.
    seen.answer =
        page.Call(seen.parent.value.Dispatch(), "someFunction", DISPATCH_METHOD, {Variant(1)});
    seen.set = page.Call(page.loader, "SetData", DISPATCH_METHOD, {Variant(u"from the panel")});
  };
  ComPtr<IDispatch> control = Embed({{kPanel, panel}});
  ComPtr<HostPageObject> host = MakeObject<HostPageObject>();
  // Both fields are written before Navigate because the first tick may run the script at once, and
  // it reads them.
  ASSERT_EQ(Put(control.Get(), "WebData", Variant(u"agent 1001")).code, S_OK);
  ASSERT_EQ(Call(control.Get(), "SetWebParent", {Variant(ComPtr<IDispatch>(host.Get()))}).code,
            S_OK);

  ASSERT_EQ(Navigate(control.Get(), kPanel).code, S_OK);
  // The delivery is recorded under the lock after the script has finished, so once it is seen
  // `seen` and `calledOnPage` can be read from this thread.
  ASSERT_TRUE(WaitForDeliveries(1));
  EXPECT_EQ(seen.data.value, Variant(u"agent 1001"));
  EXPECT_EQ(Identity(seen.parent.value.Dispatch()), Identity(host.Get()));
  EXPECT_EQ(seen.answer.code, S_OK);
  EXPECT_EQ(seen.answer.value, Variant(2));
  EXPECT_TRUE(host->calledOnPage);
  EXPECT_EQ(seen.set.code, S_OK);
  // The script's SetData ran inside the tick, after its read of WebData, so the old text is in
  // `seen.data` and the new one in the field.
  EXPECT_EQ(Get(control.Get(), "WebData").value, Variant(u"from the panel"));
  EXPECT_TRUE(StaysQuiet());
}

TEST_F(HandoverTest, SetDataAfterTheHandoverChangesWhatThePageReadsWithoutCallingIt) {
  ComPtr<IDispatch> control = Embed({{kPanel, {}}});
  ASSERT_EQ(Call(control.Get(), "SetData", {Variant(u"first")}).code, S_OK);
  ASSERT_EQ(Navigate(control.Get(), kPanel).code, S_OK);
  ASSERT_TRUE(WaitForDeliveries(1));
  // RunScript uses the loader the document kept from the handover, so the read goes through the
  // page's own reference without a new CallGlobal or window request.
  auto readWebData = [&] {
    testsupport::Outcome read;
    site_->Browser()->RunScript(
        [&](PageScope& page) { read = page.Call(page.loader, "WebData", DISPATCH_PROPERTYGET); });
    return read.value;
  };
  EXPECT_EQ(readWebData(), Variant(u"first"));
  BrowserRecord before = Record();

  ASSERT_EQ(Call(control.Get(), "SetData", {Variant(u"second")}).code, S_OK);
  BrowserRecord after = Record();
  // `callsIntoPage` counts failed calls too, so equality rules out even an attempt to notify the
  // page.
  EXPECT_EQ(after.callsIntoPage, before.callsIntoPage);
  EXPECT_EQ(after.windowRequests, before.windowRequests);
  EXPECT_EQ(readWebData(), Variant(u"second"));
}

TEST_F(HandoverTest, ReleasingTheControlStopsTheTimerAndLetsGoOfWebParent) {
  ComPtr<IDispatch> control = Embed({{kSilent, {.definesLoaderAt = std::nullopt}}});
  ComPtr<HostPageObject> host = MakeObject<HostPageObject>();
  ASSERT_EQ(Call(control.Get(), "SetWebParent", {Variant(ComPtr<IDispatch>(host.Get()))}).code,
            S_OK);
  ASSERT_EQ(Navigate(control.Get(), kSilent).code, S_OK);
  ASSERT_TRUE(WaitForRequests(3));
  // One reference is the test's `host` and one the control's; the argument's temporary has gone by
  // the end of its statement.
  EXPECT_EQ(testsupport::RefCount(host.Get()), 2u);

  Release(control);
  // The record belongs to the shared state, which the site also holds, so it can still be read
  // after the browser's destructor has set the flag.
  EXPECT_TRUE(Record().released);
  EXPECT_EQ(testsupport::RefCount(host.Get()), 1u);
  EXPECT_TRUE(StaysQuiet());
}

// The frame goes with the control, and the references its page held go with the frame.
TEST_F(HandoverTest, APageThatKeepsTheLoaderDoesNotKeepTheControl) {
  ModuleEntryPoints module = testsupport::LoadBuiltModule("veltaro");
  // The page stores the loader it receives, which is the control, while the control holds the
  // frame. That makes a cycle, which the release must break by letting the frame go.
  ComPtr<IDispatch> control = Embed({{kPanel, {}}});
  ASSERT_EQ(Navigate(control.Get(), kPanel).code, S_OK);
  ASSERT_TRUE(WaitForDeliveries(1));
  EXPECT_EQ(module.canUnloadNow(), S_FALSE);

  Release(control);
  EXPECT_TRUE(Record().released);
  // The module reports S_OK once it has no live objects, so a control kept alive by the page's
  // reference would leave S_FALSE here.
  EXPECT_EQ(module.canUnloadNow(), S_OK);
}

}  // namespace
}  // namespace webbridgetest
