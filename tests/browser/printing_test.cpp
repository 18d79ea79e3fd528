// The web page printer in a page of the hosting browser, against a print server of the test's
// own: no template, no print; a print reaches the user's default queue as exactly one PDF of the
// document, laid out by its template (a print stylesheet), or plainly when the template does not
// load; a printer made by script alone has no document and prints nothing.
#include <gtest/gtest.h>

#include "browser_world.h"
#include "support/child_process.h"
#include "support/private_cups.h"

namespace browsertest {
namespace {

using testsupport::PrivateCups;

constexpr char kQueue[] = "office";
constexpr char kHeader[] = "Sample call centre order record";

class PagePrinting : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new ScratchFolder("cups");
    cups_ = new PrivateCups(folder_->Path(), {{kQueue, true}});
    if (!cups_->Start()) return;
    WorldOptions options;
    // Only the test's print server, its default queue and no lpoptions of the user's.
    options.environment = {{"CUPS_SERVER", cups_->Socket().string()},
                           {"HOME", cups_->Home().string()},
                           {"CUPS_SERVERROOT", cups_->ClientRoot().string()}};
    options.unset = {"LPDEST", "PRINTER"};
    world_ = new BrowserWorld(options);
  }
  static void TearDownTestSuite() {
    delete world_;
    delete cups_;
    delete folder_;
    world_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(cups_->Running()) << cups_->Error();
    ASSERT_TRUE(world_->Ready());
    ASSERT_TRUE(world_->Open(world_->Page("print.html")));
    jobsBefore_ = cups_->Jobs(kQueue).size();
  }

  static HostedBrowser& Browser() { return world_->Browser(); }

  // Waits for the next job and gives the text of its PDF; exactly one more job must have come.
  std::string NextJobText(const std::string& title = "Order form 4711") {
    EXPECT_TRUE(cups_->WaitForJobs(kQueue, jobsBefore_ + 1)) << cups_->Log();
    std::vector<testsupport::CapturedJob> jobs = cups_->Jobs(kQueue);
    EXPECT_EQ(jobs.size(), jobsBefore_ + 1);
    if (jobs.size() <= jobsBefore_) return "";
    EXPECT_EQ(jobs.back().title, title);
    EXPECT_EQ(testsupport::FileText(jobs.back().document).substr(0, 5), "%PDF-");
    testsupport::ChildResult text =
        testsupport::RunChild({"/usr/bin/pdftotext", jobs.back().document.string(), "-"}, "");
    EXPECT_TRUE(text.finished && text.exitCode == 0);
    return text.output;
  }

  static inline ScratchFolder* folder_ = nullptr;
  static inline PrivateCups* cups_ = nullptr;
  static inline BrowserWorld* world_ = nullptr;
  size_t jobsBefore_ = 0;
};

TEST_F(PagePrinting, OnlyASetTemplateLetsThePrinterPrint) {
  // How the document told the host where it is was taken away before the page's scripts ran.
  EXPECT_EQ(Browser().Evaluate("typeof agentdeskAnnounceDocument"), "undefined");
  // Unset, and set to empty text again: 1 from both, and nothing is printed or previewed.
  EXPECT_EQ(Browser().Evaluate("[Printer.TemplateUri, Printer.Print(), Printer.PrintDirectly()]"),
            json::array({"", 1, 1}));
  EXPECT_EQ(Browser().Evaluate("Printer.TemplateUri = 'print-template.css'; Printer.Print()"), 0);
  EXPECT_EQ(Browser().Evaluate("Printer.TemplateUri = ''; "
                               "[Printer.TemplateUri, Printer.Print(), Printer.PrintDirectly()]"),
            json::array({"", 1, 1}));
  // A headless browser shows no preview, and says so.
  EXPECT_NE(Browser().ErrorOutput().find("print preview"), std::string::npos);

  // The one print that follows is the only job.
  EXPECT_EQ(
      Browser().Evaluate("Printer.TemplateUri = 'print-template.css'; Printer.PrintDirectly()"), 0);
  EXPECT_NE(NextJobText().find("Order form 4711"), std::string::npos);
}

TEST_F(PagePrinting, APrintIsOnePdfOfTheDocumentLaidOutByItsTemplate) {
  EXPECT_EQ(
      Browser().Evaluate("Printer.TemplateUri = 'print-template.css'; Printer.PrintDirectly()"), 0);
  std::string text = NextJobText();
  EXPECT_NE(text.find("Order form 4711"), std::string::npos) << text;
  EXPECT_NE(text.find("three boxes of green tea"), std::string::npos) << text;
  EXPECT_NE(text.find(kHeader), std::string::npos) << text;
  EXPECT_NE(text.find("sheet 1"), std::string::npos) << text;
  // The template was there only while printing.
  EXPECT_TRUE(Browser().WaitFor("!document.querySelector('link[data-agentdesk-print]')"));
}

TEST_F(PagePrinting, ATemplateThatDoesNotLoadPrintsPlainlyAndSaysSo) {
  for (const char* uri : {"missing-template.css", "http://127.0.0.1:1/unreachable.css"}) {
    SCOPED_TRACE(uri);
    EXPECT_EQ(Browser().Evaluate(std::string("Printer.TemplateUri = ") + Quoted(uri) +
                                 "; Printer.PrintDirectly()"),
              0);
    std::string text = NextJobText();
    EXPECT_NE(text.find("Order form 4711"), std::string::npos) << text;
    EXPECT_EQ(text.find(kHeader), std::string::npos) << text;
    EXPECT_NE(Browser().ErrorOutput().find(uri), std::string::npos) << Browser().ErrorOutput();
    ++jobsBefore_;
  }
}

TEST_F(PagePrinting, APrinterMadeByScriptAlonePrintsNothing) {
  EXPECT_EQ(Browser().Evaluate("const loose = new ActiveXObject('Sendaro.WebPagePrinter'); "
                               "loose.TemplateUri = 'print-template.css'; "
                               "[loose.PrintDirectly(), loose.Print()]"),
            json::array({0, 0}));
  // Prints go in the order asked: had the loose printer printed, its job would come first.
  EXPECT_EQ(
      Browser().Evaluate("Printer.TemplateUri = 'print-template.css'; Printer.PrintDirectly()"), 0);
  EXPECT_NE(NextJobText().find(kHeader), std::string::npos);
}

TEST_F(PagePrinting, TheSampleDesktopPrintsItsCallRecord) {
  ASSERT_TRUE(world_->Open(world_->Desk() + "/index.html"));
  ASSERT_TRUE(Browser().WaitFor("typeof PrintCallRecord == 'function'"));
  EXPECT_EQ(Browser().Evaluate("document.getElementById('printRecord').click(); "
                               "commandResults[commandResults.length - 1]"),
            json({{"name", "PrintDirectly"}, {"value", 0}, {"type", "number"}}));
  std::string text = NextJobText("Agent desktop");
  // The template's header and footer, and the call panel alone.
  for (const char* shown : {"Call record", "Page 1 of 1", "Call id"})
    EXPECT_NE(text.find(shown), std::string::npos) << shown << " in " << text;
  for (const char* hidden : {"Logon", "Upload", "Events"})
    EXPECT_EQ(text.find(hidden), std::string::npos) << hidden << " in " << text;
}

}  // namespace
}  // namespace browsertest
