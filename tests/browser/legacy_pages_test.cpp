// Legacy pages in the hosting browser: object elements live as they are parsed, events with the
// values the original's scripts saw, errors as exceptions with their codes, handlers that call
// back into their control, and the site's dialogs: the message box answered in the page and the
// desktop's folder chooser.
#include <gtest/gtest.h>

#include "browser_world.h"

namespace browsertest {
namespace {

class LegacyPages : public WorldTest<> {
 protected:
  // Opens `page`, initializes its Corvane1 against the suite's servers and gives its port.
  int OpenWithControl(const std::string& page) {
    EXPECT_TRUE(World().Open(World().Page(page)));
    json port = Browser().Evaluate("Corvane1.Initialize3(" + Quoted(World().ServerAddress(1)) +
                                   ", " + Quoted(World().ServerAddress(2)) +
                                   ", '0') && (Corvane1.LocalPort & 0xFFFF)");
    EXPECT_TRUE(port.is_number_integer()) << port.dump();
    return port.is_number_integer() ? port.get<int>() : 0;
  }
  static std::string Caught(const std::string& statement) {
    return "(() => { try { " + statement +
           "; return 'no error'; } catch (e) { return [e.number, e.description, e instanceof "
           "Error]; } })()";
  }
};

TEST_F(LegacyPages, PushedTextsReachScriptForBlocksAndAttachedHandlersWithNullsAsEmptyText) {
  int port = OpenWithControl("legacy.html");
  ASSERT_GT(port, 0);
  EXPECT_EQ(Browser().Evaluate("liveAtOnce"), true);
  sim::CtiServer& server = World().FirstServer();
  // A status text is the event's second argument, a message its first; the other is a null
  // string, which the page sees as "".
  ASSERT_TRUE(server.PushTo(World().Workstation(), port, "STS:Agent Talking"));
  ASSERT_TRUE(server.PushTo(World().Workstation(), port, "MSG:Logon"));
  ASSERT_TRUE(Browser().WaitFor("seen.length == 3 && attached.length == 2"));
  auto receive = [](json a, json b) {
    return json{{"event", "OnReceiveEvent"}, {"args", {a, b}}, {"types", {"string", "string"}}};
  };
  json expected =
      json::array({receive("", "Agent Talking"),
                   {{"event", "OnLogon"}, {"args", json::array()}, {"types", json::array()}},
                   receive("Logon", "")});
  EXPECT_EQ(Browser().Evaluate("seen"), expected);
  EXPECT_EQ(Browser().Evaluate("attached"),
            json::array({receive("", "Agent Talking"), receive("Logon", "")}));
}

TEST_F(LegacyPages, AComponentsErrorIsAnExceptionWithItsSignedCode) {
  ASSERT_TRUE(World().Open(World().Page("legacy.html")));
  const struct {
    const char* statement;
    json caught;  // [number, description, is an Error]
  } cases[] = {
      {"Corvane1.sCPID = '2'", {-2146827905, "Property sCPID is read-only", true}},
      {"Corvane1.SetBackGround('bg.bmp')",
       {-2146827850, "Object doesn't support this property or method", true}},
      {"new ActiveXObject('No.Such.Class')",
       {-2146827859, "Automation server can't create object", true}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Browser().Evaluate(Caught(c.statement)), c.caught) << c.statement;
  // The control still serves the page afterwards.
  EXPECT_EQ(Browser().Evaluate("Corvane1.sCPID"), "1");
}

TEST_F(LegacyPages, AHandlerThatCallsBackIntoItsControlDoesNotDeadlockNorRunsNested) {
  int port = OpenWithControl("callback.html");
  ASSERT_GT(port, 0);
  EXPECT_EQ(Browser().Evaluate("Corvane1.ActionLogon2('1001', 'secret', 'Agent Li', '5', '8001')"),
            true);
  ASSERT_TRUE(World().FirstServer().InjectInboundCall("13900139000", "vip"));
  ASSERT_TRUE(Browser().WaitFor("states.includes('Agent Talking')"));
  EXPECT_EQ(Browser().Evaluate("answered"), json::array({json::array({"1001", true})}));
  EXPECT_EQ(Browser().Evaluate("states"), json::array({"Agent Ringing", "Agent Talking"}));
  // The status that came with the answer of one of its calls did not run inside the handler.
  EXPECT_EQ(Browser().Evaluate("deepest"), 1);
  EXPECT_EQ(Browser().Evaluate("Corvane1.CallingAddress"), "13900139000");
  Browser().Evaluate("Corvane1.ActionLogout()");
}

TEST_F(LegacyPages, TheMessageBoxIsAnsweredInThePageAndTheCallReturnsThen) {
  ASSERT_TRUE(World().Open(World().Page("legacy.html")));
  // The call blocks its script until the dialog is answered, so it runs after this evaluation.
  Browser().Evaluate("setTimeout(() => { window.about = Pellum1.AboutBox(); }, 0)");
  json dialog = Browser().Do("dialog", {{"accept", true}});
  EXPECT_EQ(dialog.value("type", ""), "alert") << dialog.dump();
  EXPECT_NE(dialog.value("message", "").find("Pellum"), std::string::npos) << dialog.dump();
  EXPECT_TRUE(Browser().WaitFor("'about' in window"));
  EXPECT_EQ(Browser().Evaluate("Corvane1.sCPID"), "1");
}

TEST_F(LegacyPages, TheFolderPickerReturnsWhatTheDesktopsChooserGives) {
  ASSERT_TRUE(World().Open(World().Page("legacy.html")));
  World().ChooserAnswers("/home/agent/calls");
  EXPECT_EQ(Browser().Evaluate("Files1.ShowFolderDialog('')"), "/home/agent/calls");
  EXPECT_EQ(World().ChooserArguments(), "--file-selection\n--directory\n--title=选择文件夹\n");
  World().ChooserAnswers("");
  EXPECT_EQ(Browser().Evaluate("Files1.ShowFolderDialog('')"), "");
}

}  // namespace
}  // namespace browsertest
