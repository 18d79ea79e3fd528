// The user name PAM sees for a page's user and domain.
#include "platform/accounts.h"

#include <gtest/gtest.h>

namespace {

TEST(AccountName, TheDomainJoinsUnlessItIsThisWorkstationOrTheNameHasOne) {
  struct Case {
    const char* user;
    const char* domain;
    const char* name;
  };
  for (const Case& c :
       {Case{"agent", "", "agent"}, Case{"agent", ".", "agent"},
        Case{"agent", "CORP", "agent@CORP"}, Case{"agent", "corp.example", "agent@corp.example"},
        Case{"agent@corp", "other", "agent@corp"}, Case{"CORP\\agent", "other", "CORP\\agent"},
        Case{"", "CORP", ""}}) {
    EXPECT_EQ(platform::AccountName(c.user, c.domain), c.name) << c.user << " in " << c.domain;
  }
}

}  // namespace
