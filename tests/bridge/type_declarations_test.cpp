// agentdesk types: TypeScript declarations from the member tables of the registered classes.
#include "type_declarations.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "support/file_text.h"
#include "support/registry_objects.h"

namespace {

// The expected lines are compared as exact text, indentation and punctuation included, so a change
// in the generator's layout fails here as well as a change in the types.
TEST(TypeDeclarations, MembersEventsAndClassNamesOfTheRegisteredClasses) {
  boundary::RegistryStore store(testsupport::RegistryPath());
  std::string warnings;
  std::string text = agentdesk::browser::BuildTypeDeclarations(store, warnings);
  // The same member appears in two views: sCPID is a PromiseLike<string> in the first and a plain
  // string in the legacy one. The setter of bOpenLog also takes a promise, so the result of
  // another get can be assigned without awaiting it.
  for (const char* line : {
           "interface Corvane extends AgentdeskObject {",
           "  get sCPID(): PromiseLike<string>;",
           "  set bOpenLog(value: boolean | PromiseLike<boolean>);",
           "  SetVar(VarName: string | null, VarValue: string | null): Promise<boolean>;",
           "  on(event: \"OnReceiveEvent\", handler: (sReaction: string, sEvent: string) => void): "
           "() => void;",
           "  \"CORVANE.CorvaneCtrl.1\": Corvane;",
           "  \"CORVANE.CorvaneCtrl\": Corvane;",
           "  \"Sendaro.TextFile.1\": TextFile;",
           "declare var agentdesk: Agentdesk;",
           // The legacy view: synchronous members, events through attachEvent.
           "  interface Corvane {",
           "    readonly sCPID: string;",
           "    get bOpenLog(): boolean;",
           "    ActionDialThird(PhoneNo: string | null): boolean;",
           "    attachEvent(event: \"OnReceiveEvent\", handler: (sReaction: string, sEvent: "
           "string) "
           "=> void): boolean;",
           "  \"Sendaro.TextFile.1\": AgentdeskLegacy.TextFile;",
       })
    EXPECT_NE(text.find(line), std::string::npos) << line;
  // A read-only property has no setter; a member the object does not serve is left out.
  EXPECT_EQ(text.find("set sCPID("), std::string::npos);
  // The opening parenthesis makes the search match a method's declaration, in whichever view it
  // might turn up.
  EXPECT_EQ(text.find("SetBackGround("), std::string::npos);
}

// An installed host's user store is empty or missing: the classes are the system store's.
TEST(TypeDeclarations, TheClassesOfTheStoreReadThroughTo) {
  // The process id keeps parallel runs apart, and nothing here creates the path, so the store
  // really is missing.
  std::string missing =
      (std::filesystem::temp_directory_path() / ("bridge-types-none-" + std::to_string(getpid())))
          .string();
  std::string warnings;
  // The text from the single store is the yardstick for both two-store cases below.
  std::string own = agentdesk::browser::BuildTypeDeclarations(
      boundary::RegistryStore(testsupport::RegistryPath()), warnings);
  std::string through = agentdesk::browser::BuildTypeDeclarations(
      boundary::RegistryStore(missing, testsupport::RegistryPath()), warnings);
  // Checked besides the equality, which two texts without any classes would also satisfy.
  EXPECT_NE(through.find("  \"CORVANE.CorvaneCtrl.1\": Corvane;"), std::string::npos);
  EXPECT_EQ(through, own);
  // Reading through to the second store must not create the first one as a side effect.
  EXPECT_FALSE(std::filesystem::exists(missing));
  // A class in both stores is declared once.
  std::string both = agentdesk::browser::BuildTypeDeclarations(
      boundary::RegistryStore(testsupport::RegistryPath(), testsupport::RegistryPath()), warnings);
  // Both layers hold the same classes, so a class listed twice would make this text differ from
  // the single store's.
  EXPECT_EQ(both, own);
}

TEST(TypeDeclarations, TheCommandWritesTheFileForItsOwnerOnly) {
  std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("bridge-types-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  std::ostringstream out, err;
  std::string path = (folder / "agentdesk.d.ts").string();
  EXPECT_EQ(agentdesk::browser::RunTypesCommand({path}, testsupport::RegistryPath(), "", out, err),
            0)
      << err.str();
  struct stat info {};
  // The test stops here if the file is missing, as the mode below would be read from a zeroed
  // struct.
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  // The mask drops the file type bits: a regular file's 0100600 becomes 0600, read and write for
  // the owner and nothing for others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_NE(testsupport::FileText(path).find("interface Agentdesk extends EventTarget"),
            std::string::npos);
  // Never through a link.
  std::filesystem::path link = folder / "link.d.ts";
  // The link's target does not exist. A write that followed the link would create it, which the
  // check after the command would notice.
  std::filesystem::create_symlink(folder / "elsewhere", link);
  EXPECT_EQ(agentdesk::browser::RunTypesCommand({link.string()}, testsupport::RegistryPath(), "",
                                                out, err),
            1);
  EXPECT_FALSE(std::filesystem::exists(folder / "elsewhere"));
  std::filesystem::remove_all(folder);
}

}  // namespace
