// TextFile as a page uses it: created through the registry on a page thread, writing text to a
// local file with the Windows line ends of a text-mode stream.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "boundary/values/codepage.h"
#include "non_regular_files.h"
#include "support/file_text.h"
#include "support/programs/launch_record.h"
#include "support/registry_objects.h"

namespace {

using namespace boundary;

// Calls the object by member name through IDispatch and checks the bytes that reach a scratch
// folder. SetUp creates one object for each test, and Open, Do and Close wrap the arguments in
// variants and return the integer result: nonzero for a successful open, the number of characters
// for a write, 0 for a close. The object has one current stream, so the order of opens, writes and
// closes decides which file gets the text.
class TextFileTest : public testsupport::PageFixture {
 protected:
  void SetUp() override {
    file_ = Create("Sendaro.TextFile.1");
    ASSERT_TRUE(file_);
  }
  // Drops the fixture's pointer and whatever held_ keeps. A test may call it early to see what the
  // release itself does.
  void ReleaseObjects() override {
    file_.Reset();
    held_.clear();
  }

  int32_t Open(const std::filesystem::path& path, const char16_t* mode) {
    return Call(file_.Get(), "Open", {Variant(FromUtf8(path.string())), Variant(mode)}).value.I4();
  }
  int32_t Do(const char* member, const std::u16string& text) {
    return Call(file_.Get(), member, {Variant(text)}).value.I4();
  }
  int32_t Close() { return Call(file_.Get(), "Close").value.I4(); }

  testsupport::ScratchFolder folder_{"text-file"};
  ComPtr<IDispatch> file_;
};

TEST_F(TextFileTest, LineEndsFollowTheStreamsMode) {
  struct Case {
    const char16_t* mode;
    std::string contents;
  };
  for (const Case& c : {Case{u"w", "\r\n100%s%d\r\nx\r\n"}, Case{u"wt", "\r\n100%s%d\r\nx\r\n"},
                        Case{u"wb", "\n100%s%d\nx\n"}}) {
    SCOPED_TRACE(ToUtf8(c.mode));
    EXPECT_NE(Open(folder_ / "out", c.mode), 0);
    // The result counts the caller's characters without the added line end: 0 here, 1 for "x"
    // below. Write's 8 counts its own line feed once, even where the file gets two bytes for it.
    EXPECT_EQ(Do("WriteLine", u""), 0);
    // The text goes as it stands: "%s" is no format.
    EXPECT_EQ(Do("Write", u"100%s%d\n"), 8);
    EXPECT_EQ(Do("WriteLine", u"x"), 1);
    EXPECT_EQ(Close(), 0);
    EXPECT_EQ(testsupport::FileText(folder_ / "out"), c.contents);
  }
}

TEST_F(TextFileTest, WithoutAnOpenFileNothingIsWritten) {
  // The parent folder does not exist, and the open must not create it; the last check finds the
  // scratch folder still empty.
  EXPECT_EQ(Open(folder_ / "missing" / "file", u"w"), 0);
  EXPECT_EQ(Do("Write", u"abc"), 0);
  EXPECT_EQ(Do("WriteLine", u"abc"), 0);
  EXPECT_EQ(Close(), 0);
  EXPECT_EQ(Close(), 0);
  EXPECT_TRUE(std::filesystem::is_empty(folder_.Path()));
}

TEST_F(TextFileTest, ASecondOpenClosesTheFirstStreamWithWhatWasWritten) {
  EXPECT_NE(Open(folder_ / "first", u"w"), 0);
  EXPECT_EQ(Do("Write", u"kept"), 4);
  EXPECT_NE(Open(folder_ / "second", u"a"), 0);
  // Nothing has closed the first file explicitly, so its text can be there only if the second open
  // flushed it.
  EXPECT_EQ(testsupport::FileText(folder_ / "first"), "kept");
  EXPECT_EQ(Do("Write", u"more"), 4);
  ReleaseObjects();
  EXPECT_EQ(testsupport::FileText(folder_ / "second"), "more")
      << "the release left the stream unflushed";
}

TEST_F(TextFileTest, OnlyRegularFilesAndDevicesOpen) {
  testsupport::NonRegularFiles odd;
  struct Case {
    std::filesystem::path path;
    const char16_t* mode;
    bool opens;
  };
  const Case cases[] = {
      {odd.Folder(), u"r", false}, {odd.Folder(), u"rb", false}, {odd.Fifo(), u"r", false},
      {odd.Fifo(), u"w", false},   {odd.Fifo(), u"a+", false},   {odd.Socket(), u"w", false},
      {"/dev/null", u"w", true},   {"/dev/null", u"r", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string() + " " + ToUtf8(c.mode));
    // Made before the open, since opening a pipe with no other end can block.
    testsupport::FifoUnblocker unblocker(odd.Fifo());
    EXPECT_EQ(Open(c.path, c.mode) != 0, c.opens);
    EXPECT_FALSE(unblocker.Finish()) << "the open waited for the pipe's other end";
    EXPECT_EQ(Close(), 0);
  }
}

TEST_F(TextFileTest, AWriteTheStreamRefusesWritesNothing) {
  // The temporary stream closes at the end of this statement, so "old" is on disk before the first
  // open.
  std::ofstream(folder_ / "kept") << "old";
  for (const char16_t* mode : {u"r", u"rb"}) {
    SCOPED_TRACE(ToUtf8(mode));
    EXPECT_NE(Open(folder_ / "kept", mode), 0);
    EXPECT_EQ(Do("Write", u"abc"), 0);
    EXPECT_EQ(Do("WriteLine", u"abc"), 0);
    EXPECT_EQ(Close(), 0);
  }
  EXPECT_EQ(testsupport::FileText(folder_ / "kept"), "old");
}

}  // namespace
