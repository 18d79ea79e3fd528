// WebPagePrinter as a page uses it: created through the registry on a page thread and embedded
// with a site of the hosting browser, whose document it asks to preview or print.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "boundary/controls/control.h"
#include "fake_host_page.h"
#include "support/registry_objects.h"

namespace {

using namespace boundary;
using testsupport::FakeDocument;
using testsupport::FakeHostSite;
using Calls = std::vector<std::string>;

class WebPagePrinterTest : public testsupport::PageFixture {
 protected:
  void SetUp() override {
    printer_ = Create("Sendaro.WebPagePrinter.1");
    ASSERT_TRUE(printer_);
  }
  void ReleaseObjects() override {
    if (printer_) QueryAs<IOleObject>(printer_.Get())->SetClientSite(nullptr);
    printer_.Reset();
    held_.clear();
  }

  void Embed(ComPtr<ISite> site) {
    page_.Run([&] {
      ComPtr<IOleObject> ole = QueryAs<IOleObject>(printer_.Get());
      ASSERT_TRUE(ole);
      ASSERT_EQ(ole->SetClientSite(site.Get()), S_OK);
      ASSERT_EQ(ole->DoVerb(OLEIVERB_INPLACEACTIVATE), S_OK);
    });
  }
  void SetTemplate(Variant uri) { ASSERT_EQ(Put(printer_.Get(), "TemplateUri", uri).code, S_OK); }
  std::string Template() { return testsupport::Utf8(Get(printer_.Get(), "TemplateUri").value); }
  // Both members, as the page sees their results: {Print, PrintDirectly}.
  std::pair<int32_t, int32_t> PrintBoth() {
    testsupport::Outcome preview = Call(printer_.Get(), "Print");
    testsupport::Outcome direct = Call(printer_.Get(), "PrintDirectly");
    EXPECT_EQ(preview.code, S_OK);
    EXPECT_EQ(direct.code, S_OK);
    return {preview.value.I4(), direct.value.I4()};
  }

  ComPtr<IDispatch> printer_;
};

TEST_F(WebPagePrinterTest, AsksTheDocumentOnlyWhileATemplateIsSet) {
  ComPtr<FakeDocument> document = MakeObject<FakeDocument>();
  ComPtr<FakeHostSite> site = MakeObject<FakeHostSite>(document, nullptr);
  Embed(site);

  EXPECT_EQ(Template(), "");
  EXPECT_EQ(PrintBoth(), std::make_pair(1, 1));
  EXPECT_EQ(document->calls, Calls{}) << "printed without a template";

  // The template crosses the ANSI code page and back unchanged.
  const std::string uri = "file:///srv/模板/通话记录.html";
  SetTemplate(Variant(FromUtf8(uri)));
  EXPECT_EQ(Template(), uri);
  EXPECT_EQ(PrintBoth(), std::make_pair(0, 0));
  EXPECT_EQ(document->calls, (Calls{"PrintPreview " + uri, "Print " + uri}));

  // What the browser answers is not the page's concern.
  document->answer = E_FAIL;
  EXPECT_EQ(PrintBoth(), std::make_pair(0, 0));
  EXPECT_EQ(document->calls.size(), 4u);

  for (Variant empty : {Variant(u""), Variant(BStr())}) {
    SetTemplate(empty);
    EXPECT_EQ(Template(), "");
    EXPECT_EQ(PrintBoth(), std::make_pair(1, 1));
    EXPECT_EQ(document->calls.size(), 4u) << "printed after the template was cleared";
  }
  EXPECT_EQ(site->dialogs, 0);
}

TEST_F(WebPagePrinterTest, WithoutTheBrowsersDocumentPrintsNothingAndAnswersAsBefore) {
  // A script object (no site), a site that is not the hosting browser's, and one whose browser
  // offers a frame but no document: the results are the same as with a document.
  ComPtr<testsupport::FakeFrame> frame = MakeObject<testsupport::FakeFrame>();
  struct Case {
    const char* what;
    ComPtr<ISite> site;
  };
  const Case cases[] = {
      {"script object", nullptr},
      {"no services", ComPtr<ISite>(MakeObject<FakeHostSite>(nullptr, nullptr))},
      {"a frame only", ComPtr<ISite>(MakeObject<FakeHostSite>(nullptr, frame))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.site) Embed(c.site);
    SetTemplate(Variant(u""));
    EXPECT_EQ(PrintBoth(), std::make_pair(1, 1));
    SetTemplate(Variant(u"https://desk.example/print/record.html"));
    EXPECT_EQ(PrintBoth(), std::make_pair(0, 0));
  }
  EXPECT_EQ(frame->calls, Calls{});
}

// The printer hands printing to the browser: the module maps no print library of its own.
TEST_F(WebPagePrinterTest, TheModuleMapsNoPrintLibrary) {
  Embed(ComPtr<ISite>(MakeObject<FakeHostSite>(MakeObject<FakeDocument>(), nullptr)));
  SetTemplate(Variant(u"file:///srv/record.html"));
  EXPECT_EQ(PrintBoth(), std::make_pair(0, 0));
  std::ifstream maps("/proc/self/maps");
  std::string line;
  bool sawModule = false;
  while (std::getline(maps, line)) {
    sawModule = sawModule || line.find("libsendaro.so") != std::string::npos;
    EXPECT_EQ(line.find("libcups"), std::string::npos) << line;
  }
  EXPECT_TRUE(sawModule) << "the printer did not come from the module";
}

}  // namespace
