// Member tables: lookup, argument coercion, results and the failures a script sees.
#include <gtest/gtest.h>

#include "boundary/objects/binding.h"
#include "boundary/objects/event_declaration.h"
#include "boundary/objects/object.h"

namespace {

using namespace boundary;

// A small class whose members record how their arguments arrived.
class Recorder {
 public:
  // Returning the argument unchanged makes one case check both conversions: the script's value
  // into narrow text on the way in, and narrow text into a string result on the way out. A null
  // string must come back null, not empty.
  NarrowText Echo(NarrowText text) { return text; }
  // Null has to be ruled out first, because looking inside a missing text with -> is undefined.
  // The order is what keeps null and empty apart as two answers.
  std::string Kind(NarrowText text) { return !text ? "null" : text->empty() ? "empty" : "text"; }
  // The two widths differ on purpose: 70000 fits the first parameter but not the second, which is
  // how the failure cases reach an overflow.
  int32_t Add(int32_t a, int16_t b) { return a + b; }
  // Comparing with 0 treats a nonzero value as true, and the result goes back through
  // ToVariantBool so that it is a proper VARIANT_BOOL.
  VARIANT_BOOL Negate(VARIANT_BOOL value) { return ToVariantBool(value == 0); }
  BStr Wide(BStr text) { return text; }
  // The pointer inside the argument may be null, so it is checked before the write.
  void Swap(InOut cell) {
    if (cell.cell) *cell.cell = Variant(u"swapped");
  }
  // Shows both outcomes of a Result: a negative value fails with a code and a text, while another
  // value is doubled, so 21 gives 42.
  Result<int32_t> Checked(int32_t value) {
    if (value < 0) return Result<int32_t>::Fail(E_INVALIDARG, u"negative");
    return Result<int32_t>::Ok(value * 2);
  }
  int32_t GetCount() { return count_; }
  void SetCount(int32_t value) { count_ = value; }

 private:
  // The property test reads this 5 before its first put, so a change here must be made there too.
  int32_t count_ = 5;
};

// The table is built once, on the first call, and the same one is returned afterwards. Ids may
// repeat: Checked and CheckedToo share 7 because one is an alias of the other, while the getter
// and setter of Count share 8 and are told apart by the invoke flags.
const InterfaceInfo& Table() {
  static const InterfaceInfo table{
      "IRecorder", MakeGuid("{11111111-2222-3333-4444-555555555555}"),
      Members({
          Method<&Recorder::Echo>("Echo", 1, {"text"}),
          Method<&Recorder::Kind>("Kind", 2, {"text"}),
          Method<&Recorder::Add>("Add", 3, {"a", "b"}),
          Method<&Recorder::Negate>("Negate", 4, {"value"}),
          Method<&Recorder::Wide>("Wide", 5, {"text"}),
          Method<&Recorder::Swap>("Swap", 6, {"cell"}),
          Method<&Recorder::Checked>("Checked", 7, {"value"}),
          Alias(Method<&Recorder::Checked>("Checked", 7, {"value"}), "CheckedToo"),
          PropertyGet<&Recorder::GetCount>("Count", 8),
          PropertyPut<&Recorder::SetCount>("Count", 8),
          ReadOnly<&Recorder::GetCount>("Fixed", 9),
          NotImplemented<VARIANT_BOOL(NarrowText)>("Later", 10, {"what"}),
          DeclaredOnly<VARIANT_BOOL()>("Never", 11),
      })};
  return table;
}

// The code is what InvokeMember returned, before ScriptCode combines it with the exception details
// into what a script would see.
struct Call {
  HRESULT code;
  Variant result;
  ExcepInfo excep;
};

// Goes the way a script does: the name gives an id, and the id with the flags picks the member to
// run. An unknown name returns early, as there is no id to invoke.
Call CallMember(Recorder& self, const char* name, uint16_t flags, std::vector<Variant> args) {
  Call call{};
  const MemberInfo* member = Table().FindByName(std::string_view(name));
  if (!member) return {DISP_E_UNKNOWNNAME, {}, {}};
  call.code = InvokeMember(Table(), &self, member->id, flags, args, &call.result, &call.excep);
  return call;
}

TEST(MemberTable, LooksUpNamesWithoutRegardToCaseAndBySecondNames) {
  EXPECT_EQ(Table().FindByName(std::string_view("ECHO"))->id, 1);
  EXPECT_EQ(Table().FindByName(std::u16string_view(u"checkedtoo"))->id, 7);
  // A prefix of a name is no match, and neither is a name with characters outside ASCII, even
  // where it looks similar.
  EXPECT_EQ(Table().FindByName(std::string_view("Ech")), nullptr);
  EXPECT_EQ(Table().FindByName(std::u16string_view(u"Échø")), nullptr);
  DISPID id = 0;
  EXPECT_EQ(GetIdOfName(Table(), u"nEvEr", &id), S_OK);
  EXPECT_EQ(id, 11);
  EXPECT_EQ(GetIdOfName(Table(), u"Missing", &id), DISP_E_UNKNOWNNAME);
}

TEST(MemberTable, CoercesArgumentsAsAutomationDoes) {
  Recorder self;
  struct Case {
    const char* member;
    std::vector<Variant> args;
    Variant expected;
  };
  // A case needs at least one argument, since the failure messages below describe args[0]. In the
  // second Add case 2.5 is rounded to 2 and VARIANT_TRUE counts as -1, so the sum is 1.
  const std::vector<Case> cases = {
      {"Echo", {Variant(int32_t{42})}, Variant(u"42")},
      {"Echo", {Variant(int16_t{-7})}, Variant(u"-7")},
      {"Echo", {Variant(VARIANT_TRUE)}, Variant(u"-1")},
      {"Echo", {Variant(BStr::Null())}, Variant(BStr::Null())},
      {"Kind", {Variant(BStr::Null())}, Variant(u"null")},
      {"Kind", {Variant(u"")}, Variant(u"empty")},
      {"Kind", {Variant()}, Variant(u"empty")},
      {"Add", {Variant(u"40"), Variant(u"2")}, Variant(int32_t{42})},
      {"Add", {Variant(2.5), Variant(VARIANT_TRUE)}, Variant(int32_t{1})},
      {"Negate", {Variant(int32_t{0})}, Variant(VARIANT_TRUE)},
      {"Negate", {Variant(u"true")}, Variant(VARIANT_FALSE)},
      {"Wide", {Variant(u"登录")}, Variant(u"登录")},
      {"Checked", {Variant(int32_t{21})}, Variant(int32_t{42})},
  };
  for (const Case& c : cases) {
    Call call = CallMember(self, c.member, DISPATCH_METHOD, c.args);
    EXPECT_EQ(call.code, S_OK) << c.member << " " << Describe(c.args[0]);
    EXPECT_EQ(call.result, c.expected)
        << c.member << " " << Describe(c.args[0]) << " gave " << Describe(call.result);
  }
}

TEST(MemberTable, NarrowTextEndsAtTheFirstZeroCharacterAndWideTextIsKeptWhole) {
  Recorder self;
  using namespace std::string_literals;
  struct Case {
    const char* member;
    std::u16string text;
    Variant expected;
  };
  // The s suffix keeps the characters after the embedded zero. Without it the text would be built
  // from a plain pointer and end at that zero, and the cases would prove nothing.
  const std::vector<Case> cases = {
      {"Echo", u"Ho\0ld"s, Variant(u"Ho")},
      {"Echo", u"Ho\0"s, Variant(u"Ho")},
      {"Echo", u"登\0录"s, Variant(u"登")},
      {"Kind", u"\0ld"s, Variant(u"empty")},  // empty, not null
      {"Echo", u"Hold"s, Variant(u"Hold")},
      {"Wide", u"Ho\0ld"s, Variant(u"Ho\0ld"s)},
  };
  for (const Case& c : cases) {
    Call call = CallMember(self, c.member, DISPATCH_METHOD, {Variant(c.text)});
    EXPECT_EQ(call.code, S_OK) << c.member;
    EXPECT_EQ(call.result, c.expected) << c.member << " gave " << Describe(call.result);
  }
}

TEST(MemberTable, ReportsTheFailuresAScriptSees) {
  Recorder self;
  struct Case {
    const char* member;
    uint16_t flags;
    std::vector<Variant> args;
    HRESULT code;  // as the script sees it
  };
  // 70000 is over the 32767 an int16_t can hold, so it overflows, while "forty" is no number at
  // all and is a type mismatch. Fixed has a getter only, so writing it is reported differently
  // from putting to a method such as Echo.
  const std::vector<Case> cases = {
      {"Add", DISPATCH_METHOD, {Variant(u"forty"), Variant(int32_t{1})}, DISP_E_TYPEMISMATCH},
      {"Add", DISPATCH_METHOD, {Variant(int32_t{1}), Variant(int32_t{70000})}, DISP_E_OVERFLOW},
      {"Add", DISPATCH_METHOD, {Variant(int32_t{1})}, DISP_E_BADPARAMCOUNT},
      {"Echo", DISPATCH_METHOD, {}, DISP_E_BADPARAMCOUNT},
      {"Echo", DISPATCH_PROPERTYPUT, {Variant(u"x")}, DISP_E_MEMBERNOTFOUND},
      {"Fixed", DISPATCH_PROPERTYPUT, {Variant(int32_t{1})}, CTL_E_SETNOTSUPPORTED},
      {"Later", DISPATCH_METHOD, {Variant(u"x")}, E_NOTIMPL},
      {"Never", DISPATCH_METHOD, {}, DISP_E_MEMBERNOTFOUND},
      {"Checked", DISPATCH_METHOD, {Variant(int32_t{-1})}, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    Call call = CallMember(self, c.member, c.flags, c.args);
    // The raw code may be DISP_E_EXCEPTION with the real one inside the exception details, as for
    // a put to Fixed, so the two are combined before comparing.
    EXPECT_EQ(ScriptCode(call.code, call.excep), c.code) << c.member;
  }
  // The text counts arguments from 1, takes the parameter's name from the table, and calls int32_t
  // "long".
  Call mismatch =
      CallMember(self, "Add", DISPATCH_METHOD, {Variant(u"forty"), Variant(int32_t{1})});
  EXPECT_EQ(mismatch.excep.description, u"argument 1 (a) of Add: cannot be converted to long");
}

TEST(MemberTable, PropertiesAreReadByGetOrMethodAndWrittenByPut) {
  Recorder self;
  EXPECT_EQ(CallMember(self, "Count", DISPATCH_PROPERTYGET, {}).result, Variant(int32_t{5}));
  // The put passes text, so it also shows that a property's value is coerced like a method's
  // argument: "9" is stored as 9.
  EXPECT_EQ(CallMember(self, "Count", DISPATCH_PROPERTYPUT, {Variant(u"9")}).code, S_OK);
  EXPECT_EQ(CallMember(self, "Count", DISPATCH_METHOD, {}).result, Variant(int32_t{9}));
  EXPECT_EQ(CallMember(self, "Fixed", DISPATCH_PROPERTYPUT, {Variant(int32_t{1})}).code,
            DISP_E_EXCEPTION);
  EXPECT_EQ(self.GetCount(), 9);
}

TEST(MemberTable, InOutArgumentsWriteThroughTheCallersCell) {
  Recorder self;
  Variant cell(u"original");
  // The reference points at the local cell, which therefore has to outlive the call.
  EXPECT_EQ(CallMember(self, "Swap", DISPATCH_METHOD, {Variant::MakeRef(&cell)}).code, S_OK);
  EXPECT_EQ(cell, Variant(u"swapped"));
  // Passed by value, the write lands nowhere and nothing breaks.
  EXPECT_EQ(CallMember(self, "Swap", DISPATCH_METHOD, {Variant(u"value")}).code, S_OK);
  const MemberInfo* swap = Table().FindByName(std::string_view("Swap"));
  EXPECT_EQ(swap->params[0].dir, ParamDir::InOut);
}

// A raiser that keeps what it was given, as an object hands it to its sinks.
class KeptRaise final : public EventRaiser {
 public:
  DISPID id = 0;
  std::vector<Variant> args;

 private:
  // The values are copied because the span only refers to storage owned by the raiser. Assigning
  // replaces what an earlier raise left, so an event without arguments ends with an empty list.
  void Deliver(DISPID raised, std::span<const Variant> values) override {
    id = raised;
    args.assign(values.begin(), values.end());
  }
};

// The same declaration yields the table entry and types the raise, so the parameter types checked
// here are those that Raise converts to.
TEST(MemberTable, ADeclaredEventGivesItsTableEntryAndTheValuesOfEachRaise) {
  constexpr EventDeclaration<> kRang{"Rang", 1};
  constexpr EventDeclaration<NarrowText, int16_t, VARIANT_BOOL> kChanged{
      "Changed", 3, {"sText", "nCount", "bOn"}};
  const InterfaceInfo events = EventInterface(
      "IRecorderEvents", MakeGuid("{11111111-2222-3333-4444-666666666666}"), kRang, kChanged);
  ASSERT_EQ(events.members.size(), 2u);
  EXPECT_TRUE(events.members[0].params.empty());
  const MemberInfo& changed = events.members[1];
  EXPECT_EQ(changed.name, "Changed");
  EXPECT_EQ(changed.id, 3);
  ASSERT_EQ(changed.params.size(), 3u);
  EXPECT_EQ(changed.params[0].name, "sText");
  EXPECT_EQ(changed.params[2].name, "bOn");
  std::vector<VARTYPE> types;
  for (const ParamInfo& param : changed.params) types.push_back(param.type);
  EXPECT_EQ(types, (std::vector<VARTYPE>{VT_BSTR, VT_I2, VT_BOOL}));
  EXPECT_EQ(changed.result, VT_EMPTY);
  // An event is raised, never invoked through its table.
  Recorder self;
  // Id 3 does exist in this table, as Changed, so the failure comes from the entry being an event
  // and not from an unknown id.
  EXPECT_EQ(InvokeMember(events, &self, 3, DISPATCH_METHOD, {}, nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);

  // Narrow text leaves in the ANSI code page as results do, and a missing one as a null string.
  KeptRaise raise;
  raise.Raise(kChanged, ToAnsi(u"登录"), int16_t{7}, VARIANT_TRUE);
  EXPECT_EQ(raise.id, 3);
  EXPECT_EQ(raise.args,
            (std::vector<Variant>{Variant(u"登录"), Variant(int16_t{7}), Variant(VARIANT_TRUE)}));
  raise.Raise(kChanged, std::nullopt, int16_t{0}, VARIANT_FALSE);
  ASSERT_EQ(raise.args[0].Type(), VT_BSTR);
  EXPECT_TRUE(raise.args[0].Str().IsNull());
  raise.Raise(kRang);
  EXPECT_EQ(raise.id, 1);
  EXPECT_TRUE(raise.args.empty());
}

}  // namespace
