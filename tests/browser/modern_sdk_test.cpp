// Modern pages: agentdesk.create, members as promises (the typical call and an upload), on() and
// its unsubscribe function, AgentdeskError with the signed code, release, and agentdesk.state
// going "lost" when the host lets the document go.
#include <gtest/gtest.h>

#include <fstream>

#include "browser_world.h"
#include "support/file_text.h"

namespace browsertest {
namespace {

// Drives the promise style of the page's API from script in a real document and compares what
// comes back as JSON. Each test opens plain.html and creates its controls, keeping them as
// properties of window so that later scripts can reach them. Async runs a body that may await, and
// Rejection turns a failed promise into a plain array. Calls go to the simulated servers of the
// shared world, while events come back on their own time, so a test waits for them before it looks
// at their traces.
class ModernSdk : public WorldTest<> {
 protected:
  // Runs the body of an async function in the top document and gives what it returns.
  json Async(const std::string& body) {
    // The body becomes an async arrow function called at once. It needs a return statement to give
    // a value, and its own const variables are gone afterwards.
    return Browser().Evaluate("(async () => { " + body + " })()");
  }
  static std::string Rejection(const std::string& promise) {
    // Both outcomes become values. A promise that resolves when it should fail gives the string
    // 'resolved', which can't equal an expected array.
    return "(" + promise +
           ").then(() => 'resolved', (e) => [e instanceof AgentdeskError, e.name, e.code, "
           "e.message])";
  }
};

TEST_F(ModernSdk, ACallWithPromisesAndAnUnsubscribedHandler) {
  ASSERT_TRUE(World().Open(World().Page("plain.html")));
  EXPECT_EQ(Browser().Evaluate("agentdesk.state"), "connected");
  // Both handlers are subscribed before Initialize3, so they are in place for its first event. The
  // call is kept in pending without await, because awaiting it would leave only its result and
  // nothing to test as a Promise.
  json started = Async(
      "window.first = []; window.second = [];"
      "window.ctrl = await agentdesk.create('CORVANE.CorvaneCtrl.1');"
      "window.off = ctrl.on('OnReceiveEvent', (r, e) => first.push([r, e]));"
      "ctrl.on('OnReceiveEvent', (r, e) => second.push([r, e]));"
      "const pending = ctrl.Initialize3(" +
      Quoted(World().ServerAddress(1)) + ", " + Quoted(World().ServerAddress(2)) +
      ", '0');"
      "return [pending instanceof Promise, await pending,"
      " await ctrl.ActionLogon2('1002', 'secret', 'Agent Wang', '5', '8002'),"
      " typeof (await ctrl.sCPID), (await ctrl.LocalPort) !== 0];");
  EXPECT_EQ(started, json::array({true, true, true, "string", true}));

  ASSERT_TRUE(World().FirstServer().InjectInboundCall("13700137000", "order-7"));
  // The injected call reaches the page as events, so the properties are read only once the ringing
  // has been seen.
  ASSERT_TRUE(Browser().WaitFor("first.some(([r, e]) => e == 'Agent Ringing')"));
  EXPECT_EQ(Async("return [await ctrl.CallingAddress, await ctrl.UUIData, await ctrl.sCPID];"),
            json::array({"13700137000", "order-7", "1001"}));
  // The first event argument is one text with bars: 8002 was given to ActionLogon2 above,
  // 13700137000 and order-7 to InjectInboundCall.
  EXPECT_EQ(Browser().Evaluate("first.find(([r]) => r.startsWith('CallInfo'))"),
            json::array({"CallInfo1|8002|13700137000|order-7", ""}));

  // Unsubscribed, the first handler hears nothing more; the second still does.
  EXPECT_EQ(Async("off(); window.heard = first.length; return await ctrl.ActionOffhook();"), true);
  // The second handler is waited for first. Only when it has the talking event does the first
  // handler's silence prove anything.
  ASSERT_TRUE(Browser().WaitFor("second.some(([r, e]) => e == 'Agent Talking')"));
  EXPECT_EQ(
      Browser().Evaluate("first.length == heard && !first.some(([r, e]) => e == 'Agent Talking')"),
      true);

  // The call's notes go up with promises, their progress as events.
  std::string notes = World().Scratch() / "modern-notes.txt";
  std::string content(20000, 'n');
  // The stream is a temporary and closes at the end of this statement, so all 20000 bytes are in
  // the file before Send reads it.
  std::ofstream(notes, std::ios::binary) << content;
  // The four property assignments are not awaited. Send relies on them going out before it, in the
  // order written.
  EXPECT_EQ(
      Async("window.sent = []; window.up = await agentdesk.create('Sendaro.FileTransformer.1');"
            "up.on('OnSendFile', (status) => sent.push(status));"
            "up.LocalFilePath = " +
            Quoted(notes) + "; up.RemoteFilePath = " + Quoted("d:\\calls\\modern.txt") +
            "; up.ServerIp = " + Quoted(World().Uploads().Options().address) +
            "; up.ServerPort = " + std::to_string(World().Uploads().Port()) +
            "; return await up.Send();"),
      1);
  // Waits for the last progress event by itself, since the result of Send does not say that the
  // handler has run for each event.
  ASSERT_TRUE(Browser().WaitFor("sent.includes('end')"));
  EXPECT_EQ(Async("return [sent[0], await up.Result, await up.SentRatio];"),
            json::array({"begin", 0, 100}));
  // The server's record is waited for separately before back() is called, which needs a list that
  // is not empty.
  ASSERT_TRUE(World().Uploads().WaitForUploads(1, 5s));
  sim::UploadRecord upload = World().Uploads().Uploads().back();
  EXPECT_EQ(upload.remotePath, "d:\\calls\\modern.txt");
  EXPECT_EQ(testsupport::FileText(upload.storedAt), content);

  EXPECT_EQ(Async("return await ctrl.ActionLogout();"), true);
}

TEST_F(ModernSdk, FailuresRejectWithAgentdeskErrorsAndTheirSignedCodes) {
  ASSERT_TRUE(World().Open(World().Page("plain.html")));
  Async("window.ctrl = await agentdesk.create('CORVANE.CorvaneCtrl.1');");
  const struct {
    const char* promise;
    json rejection;  // [instanceof AgentdeskError, name, code, message]
  } cases[] = {
      {"ctrl.set('sCPID', '2')",
       {true, "AgentdeskError", -2146827905, "Property sCPID is read-only"}},
      {"ctrl.SetBackGround('bg.bmp')", {true, "AgentdeskError", -2147352573, "Member not found"}},
      {"agentdesk.create('No.Such.Class')",
       {true, "AgentdeskError", -2147221005, "invalid class string: No.Such.Class"}},
  };
  // The whole array is compared, so class, name, code and message must all agree.
  for (const auto& c : cases)
    EXPECT_EQ(Browser().Evaluate(Rejection(c.promise)), c.rejection) << c.promise;
  // A released object answers no more.
  EXPECT_EQ(Async("await ctrl.release(); return 'released';"), "released");
  json released = Browser().Evaluate(Rejection("ctrl.sCPID.then ? ctrl.get('sCPID') : null"));
  // Checked before indexing: if the read had resolved, released would be a string and have no
  // third element.
  ASSERT_TRUE(released.is_array()) << released.dump();
  EXPECT_EQ(released[2], -2147417848);
}

// The read on the right of "other.bOpenLog = ctrl.bOpenLog" is not awaited, so a thenable is
// assigned and not the value true. Asking for the type of then shows that a property read gives a
// thenable even straight after an assignment.
TEST_F(ModernSdk, AssignedPropertiesAreSentInOrderAndAThenableGivesWhatItSettlesTo) {
  ASSERT_TRUE(World().Open(World().Page("plain.html")));
  // Assigned, then read at once: the put goes before the get.
  EXPECT_EQ(Async("window.ctrl = await agentdesk.create('CORVANE.CorvaneCtrl.1');"
                  "window.other = await agentdesk.create('CORVANE.CorvaneCtrl.1');"
                  "ctrl.bOpenLog = true; const read = await ctrl.bOpenLog;"
                  "other.bOpenLog = ctrl.bOpenLog; return [read, typeof other.bOpenLog.then];"),
            json::array({true, "function"}));
  // The other control takes the value the first one's property read settles to.
  EXPECT_TRUE(Browser().WaitFor("other.get('bOpenLog')"));
}

TEST_F(ModernSdk, TheStateGoesLostWhenTheHostLetsTheDocumentGo) {
  ASSERT_TRUE(World().Open(World().Page("plain.html")));
  Async(
      "window.changes = [];"
      "agentdesk.addEventListener('statechange', () => changes.push(agentdesk.state));"
      "window.ctrl = await agentdesk.create('CORVANE.CorvaneCtrl.1');");
  // Creating a control is no change of state, so the listener must have heard nothing so far.
  EXPECT_EQ(Browser().Evaluate("[agentdesk.state, changes]"),
            json::array({"connected", json::array()}));
  Browser().Do("closeDocuments");
  ASSERT_TRUE(Browser().WaitFor("changes.length > 0"));
  // Exactly one entry is expected: the state changes once, and the listener already reads "lost"
  // when it is called.
  EXPECT_EQ(Browser().Evaluate("[agentdesk.state, changes]"),
            json::array({"lost", json::array({"lost"})}));
  json after = Browser().Evaluate(Rejection("ctrl.get('sCPID')"));
  ASSERT_TRUE(after.is_array()) << after.dump();
  // The same code as for a released object, so a page can treat both cases alike.
  EXPECT_EQ(after[2], -2147417848);
  // A new document connects again.
  Browser().Do("reload");
  EXPECT_EQ(Browser().Evaluate("agentdesk.state"), "connected");
}

}  // namespace
}  // namespace browsertest
