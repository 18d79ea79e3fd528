// The sample agent desktop, a legacy page, through the typical call against the CTI simulator:
// logon, a pushed call reaching its <script for event> handlers, commands answering true
// synchronously, an upload with its progress, a transfer and the logout.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>

#include "browser_world.h"
#include "support/file_text.h"

namespace browsertest {
namespace {

namespace fs = std::filesystem;
constexpr char kCaller[] = "13800138000";

// The text OCR (tesseract) reads in an image, bounded in time and length. Sparse text: read as
// one block, the call panel's large digits beside the logon form come out wrong. One thread:
// tesseract's OpenMP threads spin on a busy machine (0.6 s alone, over 10 s beside other work).
std::string TextOfImage(const std::string& path) {
  std::string command = "OMP_THREAD_LIMIT=1 timeout 60 tesseract '" + path +
                        "' stdout --psm 11 --dpi 192 2>/dev/null";
  FILE* reader = popen(command.c_str(), "r");
  if (!reader) return "";
  std::string text;
  char buffer[4096];
  for (size_t got; text.size() < (1 << 20) && (got = fread(buffer, 1, sizeof buffer, reader)) > 0;)
    text.append(buffer, got);
  pclose(reader);
  return text;
}

class SampleDesktop : public WorldTest<> {
 protected:
  std::string DeskUrl(const std::string& notes) {
    return World().Desk() + "/index.html?server1=" + World().ServerAddress(1) +
           "&server2=" + World().ServerAddress(2) + "&port=0&file=" + notes +
           "&uploadServer=" + World().Uploads().Options().address +
           "&uploadPort=" + std::to_string(World().Uploads().Port());
  }
  std::string Text(const std::string& id) {
    return Browser().Evaluate("document.getElementById(" + Quoted(id) + ").innerText");
  }
  bool StateBecomes(const std::string& state) {
    return Browser().WaitFor("document.getElementById('state').innerText == " + Quoted(state));
  }
  // Clicks a button and gives what the command it ran returned, as the page saw it.
  json Click(const std::string& button) {
    return Browser().Evaluate(
        "(() => { const before = commandResults.length; "
        "document.getElementById(" +
        Quoted(button) +
        ").click(); "
        "return commandResults.slice(before); })()");
  }
  static json Returned(const std::string& name, json value) {
    return {{"name", name}, {"value", value}, {"type", value.is_boolean() ? "boolean" : "number"}};
  }
};

TEST_F(SampleDesktop, TheTypicalCall) {
  std::string notes = World().Scratch() / "call-notes.txt";
  std::string content;
  for (int line = 1; line <= 60; ++line)
    content += "Call note " + std::to_string(line) + ": the customer asked about order 42.\n";
  std::ofstream(notes, std::ios::binary) << content;
  ASSERT_TRUE(World().Open(DeskUrl(notes)));
  ASSERT_TRUE(
      Browser().WaitFor("document.getElementById('log').innerText.includes('desktop loaded')"));
  EXPECT_EQ(Text("state"), "Logged off");

  // Logon: both calls return true synchronously, then the pushed logon reaches OnLogon.
  Browser().Evaluate("document.getElementById('password').value = 'secret'");
  EXPECT_EQ(Click("logon"),
            json::array({Returned("Initialize3", true), Returned("ActionLogon2", true)}));
  EXPECT_TRUE(StateBecomes("Logged on"));
  int port = Browser().Evaluate("Number(document.getElementById('listenerPort').value)").get<int>();
  EXPECT_GT(port, 0);
  std::vector<sim::RecordedRequest> requests = World().FirstServer().Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().action, "Logon,1001,secret,Agent Li,5,8001");
  EXPECT_EQ(requests.back().ip, World().Workstation() + "|" + std::to_string(port));

  // The pushed call reaches the page's handler, which reads the call's properties back.
  ASSERT_TRUE(World().FirstServer().InjectInboundCall(kCaller, "order-42"));
  EXPECT_TRUE(StateBecomes("Ringing"));
  EXPECT_EQ(Text("callNumber"), kCaller);
  EXPECT_EQ(Text("calledNumber"), "8001");
  EXPECT_EQ(Text("callData"), "order-42");
  EXPECT_EQ(Text("cpid"), "1001");
  EXPECT_TRUE(
      Browser().Evaluate("document.getElementById('log').innerText.includes("
                         "'OnReceiveEvent(\"CallInfo1|8001|" +
                         std::string(kCaller) + "|order-42\", \"\")')"));

  const struct {
    const char* button;
    const char* command;
    const char* state;
  } steps[] = {{"answer", "ActionOffhook", "Talking"},
               {"hold", "ActionHold", "Holding"},
               {"unhold", "ActionUnhold", "Talking"}};
  for (const auto& step : steps) {
    EXPECT_EQ(Click(step.button), json::array({Returned(step.command, true)})) << step.button;
    EXPECT_TRUE(StateBecomes(step.state)) << step.button;
  }

  // The upload: Send starts it (1) and the progress climbs to 100. The server holds the fourth
  // chunk's acknowledgement until the page has shown the progress so far.
  sim::UploadScript holdHalfWay;
  holdHalfWay.holdAckAt = 4;
  World().Uploads().Script(holdHalfWay);
  EXPECT_EQ(Click("upload"), json::array({Returned("Send", 1)}));
  EXPECT_TRUE(Browser().WaitFor("uploadProgress.some((p) => p > 0 && p < 100)"));
  World().Uploads().ReleaseAcks();
  ASSERT_TRUE(Browser().WaitFor("document.getElementById('uploadResult').innerText == 'uploaded'"))
      << Text("log") << "\nprogress " << Browser().Evaluate("uploadProgress").dump();
  EXPECT_EQ(Text("uploadPercent"), "100%");
  json progress = Browser().Evaluate("uploadProgress");
  EXPECT_EQ(progress.front(), 0);
  EXPECT_EQ(progress.back(), 100);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end())) << progress.dump();
  ASSERT_TRUE(World().Uploads().WaitForUploads(1, 5s));
  sim::UploadRecord upload = World().Uploads().Uploads().back();
  EXPECT_EQ(upload.remotePath, "d:\\calls\\call-notes.txt");
  EXPECT_EQ(testsupport::FileText(upload.storedAt), content);

  // The desk mid-call, as the agent sees it.
  std::string shot = World().Scratch() / "desk.png";
  json saved = Browser().Do("screenshot", {{"path", shot}});
  EXPECT_GT(saved.get<uint64_t>(), 10000u);
  std::string png = testsupport::FileText(shot);
  ASSERT_GE(png.size(), 24u);
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  auto big = [&](size_t at) {
    return (uint8_t(png[at]) << 24) | (uint8_t(png[at + 1]) << 16) | (uint8_t(png[at + 2]) << 8) |
           uint8_t(png[at + 3]);
  };
  EXPECT_EQ(big(16), 1280u);  // the headless window's width
  // Read as the agent reads it: the call panel shows the caller's number.
  std::string seen = TextOfImage(shot);
  EXPECT_TRUE(std::regex_search(seen, std::regex("\\bNumber\\b"))) << seen;
  EXPECT_TRUE(std::regex_search(seen, std::regex("\\b" + std::string(kCaller) + "\\b"))) << seen;
  if (const char* keep = std::getenv("AGENTDESK_TEST_SCREENSHOT"))
    fs::copy_file(shot, keep, fs::copy_options::overwrite_existing);

  // Transfer ends the call; logout ends the session.
  EXPECT_EQ(Click("transfer"),
            json::array({Returned("ActionDialThird", true), Returned("ActionTransferUser", true)}));
  EXPECT_TRUE(StateBecomes("Waiting"));
  EXPECT_EQ(Text("callNumber"), "-");
  EXPECT_EQ(Click("logout"), json::array({Returned("ActionLogout", true)}));
  EXPECT_TRUE(StateBecomes("Logged off"));
  EXPECT_TRUE(
      Browser().Evaluate("document.getElementById('log').innerText.includes('OnLogout()')"));
}

}  // namespace
}  // namespace browsertest
