// The agent control as a page sees it: created through the registry, called by name, embedded
// in a page thread, and raising its events through the window-message bridge.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <future>
#include <set>

#include "corvane_fixture.h"

namespace {

using namespace corvanetest;

// Exercises the control through its COM interfaces: creation by name, lookup of members, property
// reads and writes, events, safety options and persistence. Direct interface calls are run as
// tasks on the fixture's page thread, while the `Call`, `Get` and `Put` helpers go through names.
// The event tests embed the control for a window, advise a sink, post messages from a worker
// thread and then read what the sink recorded. Since the table, the defaults and the error codes
// are what a page depends on, the tests state them as exact values.
TEST_F(CorvaneControlTest, IsCreatedByEveryNameOfItsClass) {
  for (const char* name : {"CORVANE.CorvaneCtrl", "{54FD628A-B05F-41B8-A1F8-4F558DD8BA48}",
                           "{54fd628a-b05f-41b8-a1f8-4f558dd8ba48}"}) {
    ComPtr<IDispatch> object = Create(name);
    ASSERT_TRUE(object) << name;
    page_.Run([&] {
      EXPECT_EQ(object.As<IProvideClassInfo>()->GetClassInfo()->clsid, kCorvaneCtrl.clsid) << name;
    });
  }
}

TEST_F(CorvaneControlTest, UnknownClassNamesAreClearErrors) {
  struct Case {
    const char* name;
    HRESULT code;
  };
  // Text that is neither a known name nor a complete identifier gives `CO_E_CLASSSTRING`; the
  // third name lacks its last group. The fourth is well formed but not registered, so it gets as
  // far as the registry and gives `REGDB_E_CLASSNOTREG`.
  for (Case c : {Case{"CORVANE.NoSuchCtrl.1", CO_E_CLASSSTRING}, Case{"", CO_E_CLASSSTRING},
                 Case{"{54FD628A-B05F-41B8-A1F8}", CO_E_CLASSSTRING},
                 Case{"{00000000-1111-2222-3333-444444444444}", REGDB_E_CLASSNOTREG}}) {
    page_.Run([&] {
      RegistryStore store(testsupport::RegistryPath());
      ComPtr<IUnknown> object;
      std::string error;
      EXPECT_EQ(CreateObject(store, c.name, &object, &error), c.code) << c.name;
      // A failed creation leaves the pointer empty and fills in the error text, so a caller can
      // rely on both.
      EXPECT_FALSE(object);
      EXPECT_FALSE(error.empty());
    });
  }
}

TEST_F(CorvaneControlTest, FindsMembersWithoutRegardToCaseAndByTheirSecondNames) {
  struct Case {
    const char* name;
    DISPID id;
  };
  // Singular and plural spellings lead to one identifier, 88 or 87, so either reaches the same
  // member. No row expects 0, the value `id` starts with, so a lookup that leaves it untouched
  // fails.
  for (Case c :
       {Case{"sCPID", 4}, Case{"SCPID", 4}, Case{"bopenlog", 1}, Case{"GetFreeAgentsInGroup", 88},
        Case{"GetFreeAgentsInGroups", 88}, Case{"getfreeagentsingroups", 88},
        Case{"GetTalkingAgentsInGroup", 87}, Case{"GetTalkingAgentsInGroups", 87},
        Case{"ACTIONLOGON2", 91}, Case{"SetBackGround", 108}}) {
    page_.Run([&] {
      DISPID id = 0;
      EXPECT_EQ(control_->GetIDsOfNames(FromUtf8(c.name), &id), S_OK) << c.name;
      EXPECT_EQ(id, c.id) << c.name;
    });
  }
  page_.Run([&] {
    DISPID id = 0;
    EXPECT_EQ(control_->GetIDsOfNames(u"NoSuchMember", &id), DISP_E_UNKNOWNNAME);
  });
}

TEST_F(CorvaneControlTest, TableHoldsElevenPropertiesAndEveryMethodIdentifier) {
  // Collected as sets, so neither the table's order nor a repeated identifier matters; what is
  // fixed is which numbers are in use and whether each is a method.
  std::set<DISPID> properties, methods;
  page_.Run([&] {
    for (const MemberInfo& member : control_->GetTypeInfo()->members)
      (member.kind == MemberKind::Method ? methods : properties).insert(member.id);
  });
  std::set<DISPID> expectedMethods, expectedProperties;
  // Methods take 12 to 108, which is 97 identifiers, directly after the properties' 1 to 11. A new
  // member changes these bounds.
  for (DISPID id = 12; id <= 108; ++id) expectedMethods.insert(id);
  for (DISPID id = 1; id <= 11; ++id) expectedProperties.insert(id);
  EXPECT_EQ(methods, expectedMethods);
  EXPECT_EQ(properties, expectedProperties);
}

TEST_F(CorvaneControlTest, DeclaredOnlyMembersAreNotFoundAndTheControlGoesOn) {
  // The name is in the table, with identifier 108, so the lookup succeeds and the failure comes
  // from the call itself. That is why the code is "member not found" and not `DISP_E_UNKNOWNNAME`.
  EXPECT_EQ(Call(control_.Get(), "SetBackGround", {Variant(u"c:\\bg.bmp")}).code,
            DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(Call(control_.Get(), "SetPBXproperty", {Variant(int32_t{3})}).code,
            DISP_E_MEMBERNOTFOUND);
  // A read and a method call after the two failures show that they left the control usable.
  EXPECT_EQ(Utf8(Get(control_.Get(), "sCPID").value), "1");
  Outcome conf = Call(control_.Get(), "ActionConfExit");
  EXPECT_EQ(conf.code, S_OK);
  EXPECT_EQ(conf.value, Variant(VARIANT_TRUE));
}

TEST_F(CorvaneControlTest, StartsWithItsDefaults) {
  struct Case {
    const char* property;
    Variant value;
  };
  // All eleven properties are listed, each with its type: `LocalPort` is a 16-bit integer and the
  // flags are booleans, not numbers.
  for (const Case& c :
       {Case{"sCPID", Variant(u"1")}, Case{"AgentResStatus", Variant(u"Free")},
        Case{"bLogon", Variant(VARIANT_FALSE)}, Case{"bPopup", Variant(VARIANT_FALSE)},
        Case{"LocalPort", Variant(int16_t{0})}, Case{"bOpenLog", Variant(VARIANT_FALSE)},
        Case{"CalledAddress", Variant(u"")}, Case{"CallingAddress", Variant(u"")},
        Case{"CurrentStatus", Variant(u"")}, Case{"CallType", Variant(u"")},
        Case{"UUIData", Variant(u"")}}) {
    Outcome read = Get(control_.Get(), c.property);
    EXPECT_EQ(read.code, S_OK) << c.property;
    EXPECT_EQ(read.value, c.value) << c.property << ": " << Describe(read.value);
  }
}

TEST_F(CorvaneControlTest, OnlyTheLogFlagCanBeWritten) {
  for (const char* property :
       {"CalledAddress", "CallingAddress", "sCPID", "bLogon", "bPopup", "CurrentStatus",
        "AgentResStatus", "CallType", "UUIData", "LocalPort"}) {
    // The old value is kept so that a refused write can be shown to change nothing, not merely to
    // return an error.
    Outcome before = Get(control_.Get(), property);
    Outcome write = Put(control_.Get(), property, Variant(u"7"));
    EXPECT_EQ(write.code, CTL_E_SETNOTSUPPORTED) << property;
    EXPECT_EQ(Get(control_.Get(), property).value, before.value) << property;
  }
  struct Case {
    Variant written;
    Variant read;
  };
  // What is written is converted to a boolean: 1 and -1 both read back as VARIANT_TRUE, and so
  // does the text "True". The row with 0 stands before the text row, so that the last one has to
  // turn the flag on again rather than find it on.
  for (const Case& c : {Case{Variant(int32_t{1}), Variant(VARIANT_TRUE)},
                        Case{Variant(int32_t{-1}), Variant(VARIANT_TRUE)},
                        Case{Variant(VARIANT_TRUE), Variant(VARIANT_TRUE)},
                        Case{Variant(int32_t{0}), Variant(VARIANT_FALSE)},
                        Case{Variant(u"True"), Variant(VARIANT_TRUE)}}) {
    EXPECT_EQ(Put(control_.Get(), "bOpenLog", c.written).code, S_OK) << Describe(c.written);
    EXPECT_EQ(Get(control_.Get(), "bOpenLog").value, c.read) << Describe(c.written);
  }
  // Text that is not a boolean is a type mismatch, unlike the read-only properties'
  // `CTL_E_SETNOTSUPPORTED`.
  EXPECT_EQ(Put(control_.Get(), "bOpenLog", Variant(u"maybe")).code, DISP_E_TYPEMISMATCH);
}

TEST_F(CorvaneControlTest, EveryMemberIsServedButTheTwoDeclaredOnes) {
  std::vector<std::string> unserved;
  page_.Run([&] {
    // A member without a thunk is declared but has no code behind it. The names are compared in
    // table order, so moving either of the two changes the expected list.
    for (const MemberInfo& member : control_->GetTypeInfo()->members)
      if (!member.thunk) unserved.emplace_back(member.name);
  });
  EXPECT_EQ(unserved, (std::vector<std::string>{"SetPBXproperty", "SetBackGround"}));
  // A surplus argument is refused, not ignored.
  EXPECT_EQ(Call(control_.Get(), "ActionHold", {Variant(u"extra")}).code, DISP_E_BADPARAMCOUNT);
  for (const char* conference : {"ActionConfAddUser", "ActionConfAddAgent", "ActionConfExit"})
    EXPECT_EQ(Call(control_.Get(), conference).value, Variant(VARIANT_TRUE)) << conference;
  EXPECT_EQ(Call(control_.Get(), "ActionConfDialUser", {Variant(u"800")}).value,
            Variant(VARIANT_TRUE));
  EXPECT_EQ(Call(control_.Get(), "WantRecvingPage").code, S_OK);
}

TEST_F(CorvaneControlTest, BridgeMessagesFromAnotherThreadRaiseEventsInOrderOnThePageThread) {
  HWND window = Embed();
  ComPtr<RecordingSink> sink = Advise();
  std::thread::id pageThread;
  page_.Run([&] { pageThread = std::this_thread::get_id(); });
  // A sink may read the control's state while an event runs.
  std::vector<std::string> logonSeen;
  // Runs on the page thread while the event is being raised, so it invokes the control directly.
  // Noting the flag at that moment shows whether the state changes before or after the event;
  // reading it at the end would not.
  sink->onEvent = [&](const testsupport::RecordedEvent& event) {
    Variant logon = testsupport::Invoke(control_.Get(), "bLogon", DISPATCH_PROPERTYGET).value;
    logonSeen.push_back(event.name + (logon == Variant(VARIANT_TRUE) ? "=on" : "=off"));
  };

  // The receive message can carry its text in either parameter: in the first it becomes the
  // event's first argument, in the second the second, with the other one null. The popup's text is
  // dropped and the event gets an empty string. The resource message carries an index: 0 gives
  // "Free", while -1 and 8 lie outside the known range and give "Invalidate".
  ASSERT_TRUE(PostFromWorker(window, {{WM_AGENT_LOGON, 0, 0},
                                      {WM_AGENT_RECEIVE, Block("Logon"), 0},
                                      {WM_AGENT_RECEIVE, 0, static_cast<LPARAM>(Block("STS:Idle"))},
                                      {WM_AGENT_POPUP, Block("ignored"), 0},
                                      {WM_AGENT_RESCHANGED, 0, 0},
                                      {WM_AGENT_RESCHANGED, 0, -1},
                                      {WM_AGENT_RESCHANGED, 0, 8},
                                      {WM_AGENT_LOGOUT, 0, 0}}));
  std::vector<testsupport::RecordedEvent> events = sink->Events();
  // Asserted before the arguments are looked at, as the checks below index into the events.
  ASSERT_EQ(sink->Names(),
            (std::vector<std::string>{"OnLogon", "OnReceiveEvent", "OnReceiveEvent", "OnPopupPage",
                                      "OnAgentResChanged", "OnAgentResChanged", "OnAgentResChanged",
                                      "OnLogout"}));
  using Args = std::vector<std::optional<std::string>>;
  EXPECT_EQ(events[1].args, (Args{"Logon", std::nullopt}));
  EXPECT_EQ(events[2].args, (Args{std::nullopt, "STS:Idle"}));
  EXPECT_EQ(events[3].args, (Args{""}));
  EXPECT_EQ(events[4].args, (Args{std::nullopt, "Free"}));
  EXPECT_EQ(events[5].args, (Args{std::nullopt, "Invalidate"}));
  EXPECT_EQ(events[6].args, (Args{std::nullopt, "Invalidate"}));
  for (const auto& event : events) EXPECT_EQ(event.thread, pageThread) << event.name;
  // The logon flag is set before `OnLogon` is raised and cleared before `OnLogout`, so a handler
  // sees the new state in both.
  EXPECT_EQ(logonSeen, (std::vector<std::string>{"OnLogon=on", "OnReceiveEvent=on",
                                                 "OnReceiveEvent=on", "OnPopupPage=on",
                                                 "OnAgentResChanged=on", "OnAgentResChanged=on",
                                                 "OnAgentResChanged=on", "OnLogout=off"}));
  // bPopup needs both the logon and the popup flag; the logon is over now.
  EXPECT_EQ(Get(control_.Get(), "bPopup").value, Variant(VARIANT_FALSE));
  // The handler reports the index; the stored resource status stays where it was.
  EXPECT_EQ(Utf8(Get(control_.Get(), "AgentResStatus").value), "Free");
}

TEST_F(CorvaneControlTest, PopupWhileLoggedOnShowsInBPopup) {
  HWND window = Embed();
  // The logon comes first because `bPopup` is true only while both flags are set. The test above,
  // which ends with a logout, reads it as false.
  ASSERT_TRUE(PostFromWorker(window, {{WM_AGENT_LOGON, 0, 0}, {WM_AGENT_POPUP, 0, 0}}));
  EXPECT_EQ(Get(control_.Get(), "bPopup").value, Variant(VARIANT_TRUE));
}

TEST_F(CorvaneControlTest, AFailingSinkDoesNotKeepTheNextOneFromItsEvent) {
  HWND window = Embed();
  ComPtr<RecordingSink> failing = Advise();
  // The failing sink is advised first, so the second one gets its event only if the control
  // carries on after the error.
  failing->answer = E_FAIL;
  ComPtr<RecordingSink> next = Advise();
  // A sink may also call the control's methods while it runs.
  Outcome inside;
  next->onEvent = [&](const testsupport::RecordedEvent&) {
    // Calls back into the control from inside the event, so the control must accept a nested call
    // while it is still raising one.
    inside = testsupport::Invoke(control_.Get(), "ActionConfAddAgent", DISPATCH_METHOD);
  };
  ASSERT_TRUE(PostFromWorker(window, {{WM_AGENT_LOGON, 0, 0}}));
  EXPECT_EQ(failing->Names(), std::vector<std::string>{"OnLogon"});
  EXPECT_EQ(next->Names(), std::vector<std::string>{"OnLogon"});
  EXPECT_EQ(inside.value, Variant(VARIANT_TRUE));
}

TEST_F(CorvaneControlTest, PostsToAGoneWindowAreRefusedAndQueuedBlocksAreFreed) {
  HWND window = Embed();
  ComPtr<RecordingSink> sink = Advise();
  // Queued behind a task that closes the window: the bridge never sees them, and the blocks are
  // freed by the control (the sanitizer build reports a leak otherwise).
  page_.Run([&] {
    // These posts come from the page thread itself, which cannot handle them until this task
    // returns. By then `Close` has ended the window, so the order of the three calls decides the
    // outcome.
    apartment_->PostMessage(window, WM_AGENT_RECEIVE, Block("queued"), 0);
    apartment_->PostMessage(window, WM_AGENT_POPUP, Block("queued"), 0);
    control_.As<IOleObject>()->Close();
  });
  // The handle's value is still at hand after the close, but a post to it reports failure instead
  // of being queued.
  EXPECT_FALSE(PostFromWorker(window, {{WM_AGENT_RECEIVE, Block("late"), 0}}));
  EXPECT_TRUE(sink->Events().empty());
  // The control keeps working without its window.
  EXPECT_EQ(Utf8(Get(control_.Get(), "sCPID").value), "1");
}

TEST_F(CorvaneControlTest, ObjectSafetyCanSwitchOptionsOnButNeverOff) {
  const IID unknownIid = MakeGuid("{12345678-1234-1234-1234-123456789ABC}");
  page_.Run([&] {
    ComPtr<IObjectSafety> safety = control_.As<IObjectSafety>();
    ASSERT_TRUE(safety);
    for (const IID& iid : {IDispatch::iid, kCorvaneCtrl.dispatchIid, unknownIid}) {
      uint32_t supported = 0, enabled = 0;
      // For an unknown interface the call fails, yet both outputs are still filled with 3.
      EXPECT_EQ(safety->GetInterfaceSafetyOptions(iid, &supported, &enabled),
                iid == unknownIid ? E_NOINTERFACE : S_OK);
      EXPECT_EQ(supported, 3u);
      EXPECT_EQ(enabled, 3u);
    }
    struct Case {
      uint32_t mask, enabled;
      HRESULT expected;
    };
    // The mask selects the options to change and the second value gives their new state. 2/3
    // passes because the extra bit lies outside the mask, and 0/0 changes nothing. 3/1 and 1/0
    // would switch a supported option off. 4/4 and 7/7 ask for a bit beyond the supported 3, which
    // fails the whole request even when valid bits come with it.
    for (Case c :
         {Case{3, 3, S_OK}, Case{1, 1, S_OK}, Case{2, 3, S_OK}, Case{0, 0, S_OK},
          Case{3, 1, E_FAIL}, Case{1, 0, E_FAIL}, Case{4, 4, E_FAIL}, Case{7, 7, E_FAIL}}) {
      EXPECT_EQ(safety->SetInterfaceSafetyOptions(IDispatch::iid, c.mask, c.enabled), c.expected)
          << c.mask << "/" << c.enabled;
    }
    // The interface counts too: 3/3 is accepted above for a known one.
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(unknownIid, 3, 3), E_NOINTERFACE);
  });
}

TEST_F(CorvaneControlTest, PersistsOnlyItsVersionAndNeverTheLogFlag) {
  // Turned on first, so that its absence from the saved bag shows it is left out and not just at
  // its default.
  Put(control_.Get(), "bOpenLog", Variant(VARIANT_TRUE));
  page_.Run([&] {
    ComPtr<IPersistPropertyBag> persist = control_.As<IPersistPropertyBag>();
    PropertyBag bag;
    ASSERT_EQ(persist->Save(&bag), S_OK);
    EXPECT_EQ(bag["_Version"], Variant(int32_t{0x10000}));
    EXPECT_EQ(bag.count("bOpenLog"), 0u);
  });
  // A new object, whose flag is off. The first control already has it on, so loading there could
  // not show whether the bag's value was used.
  ComPtr<IDispatch> loaded = Create("CORVANE.CorvaneCtrl.1");
  page_.Run([&] {
    PropertyBag bag{{"_Version", Variant(int32_t{0x10000})}, {"bOpenLog", Variant(VARIANT_TRUE)}};
    // The extra entry does not make the load fail; it is simply not applied, as the read below
    // shows.
    EXPECT_EQ(loaded.As<IPersistPropertyBag>()->Load(bag), S_OK);
  });
  EXPECT_EQ(Get(loaded.Get(), "bOpenLog").value, Variant(VARIANT_FALSE));
}

TEST_F(CorvaneControlTest, NamesItsPropertyPage) {
  page_.Run([&] {
    EXPECT_EQ(control_.As<ISpecifyPropertyPages>()->GetPages(),
              std::vector<CLSID>{kCorvanePropPage.clsid});
    RegistryStore store(testsupport::RegistryPath());
    ComPtr<IUnknown> page;
    // The page is created from the identifier the control names, through the same registry path as
    // the control, so its registration is checked as well.
    ASSERT_EQ(CreateObject(store, ToString(kCorvanePropPage.clsid), &page), S_OK);
    PropertyPageInfo info;
    ASSERT_EQ(page.As<IPropertyPage>()->GetPageInfo(&info), S_OK);
    EXPECT_EQ(info.title, u"General");
    EXPECT_EQ(info.widthDialogUnits, 250);
    EXPECT_EQ(info.heightDialogUnits, 62);
  });
}

}  // namespace
