// The dispatch identifiers of the worker, commander, file, printer and window classes, as pages
// compiled against the type library call them, and of the worker's event interface.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "boundary/values/codepage.h"
#include "support/registry_objects.h"

namespace {

using namespace boundary;

struct ClassIds {
  const char* progId;
  std::map<std::string, DISPID> members;
  std::map<std::string, DISPID> events;  // empty for a class without events
};

const ClassIds kClasses[] = {
    {"Sendaro.ThreadWorker.1",
     {{"StartTimer", 1}, {"StartThread", 2}, {"StopTimer", 3}, {"StopThread", 4}},
     {{"OnRunThread", 1}}},
    {"Sendaro.LocalCommander.1",
     {{"ExecCmd", 1}, {"CurrentDirectory", 2}, {"GetIpAddress", 3}, {"CheckDomainLogon", 4}},
     {}},
    {"Sendaro.BinaryFile.1",
     {{"Close", 4},
      {"Open", 5},
      {"Read", 6},
      {"IsEOF", 7},
      {"FileSize", 8},
      {"CurrentPosition", 9},
      {"Write", 10},
      {"ShowFolderDialog", 11}},
     {}},
    {"Sendaro.TextFile.1", {{"Open", 1}, {"Close", 2}, {"Write", 3}, {"WriteLine", 4}}, {}},
    {"Sendaro.WebPagePrinter.1", {{"TemplateUri", 1}, {"Print", 2}, {"PrintDirectly", 3}}, {}},
    {"Sendaro.WindowHelper.1", {{"SetWindowState", 1}, {"ResizeWindow", 2}}, {}},
};

// Name and identifier of every entry of a table (a property's get and put are one pair).
using Pairs = std::set<std::pair<std::string, DISPID>>;

class DispatchIdsTest : public testsupport::PageFixture {};

TEST_F(DispatchIdsTest, MembersAndEventsHaveTheTypeLibrarysIdentifiers) {
  for (const ClassIds& c : kClasses) {
    SCOPED_TRACE(c.progId);
    ComPtr<IDispatch> object = Create(c.progId);
    ASSERT_TRUE(object);
    page_.Run([&] {
      for (const auto& [name, expected] : c.members) {
        DISPID id = -1;
        EXPECT_EQ(object->GetIDsOfNames(FromUtf8(name), &id), S_OK) << name;
        EXPECT_EQ(id, expected) << name;
      }
      DISPID id = -1;
      EXPECT_EQ(object->GetIDsOfNames(u"NoSuchMember", &id), DISP_E_UNKNOWNNAME);

      // No member beyond the table, and none under another identifier.
      Pairs listed;
      for (const MemberInfo& member : object->GetTypeInfo()->members)
        listed.emplace(std::string(member.name), member.id);
      EXPECT_EQ(listed, Pairs(c.members.begin(), c.members.end()));

      const ClassInfo* info = QueryAs<IProvideClassInfo>(object.Get())->GetClassInfo();
      ASSERT_TRUE(info);
      Pairs events;
      if (info->events)
        for (const MemberInfo& event : info->events->members)
          events.emplace(std::string(event.name), event.id);
      EXPECT_EQ(events, Pairs(c.events.begin(), c.events.end()));
    });
  }
}

}  // namespace
