// BinaryFile as a page uses it: created through the registry on a page thread, reading and
// writing local files as hex text, and asking its site for a folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "boundary/controls/control.h"
#include "boundary/values/codepage.h"
#include "non_regular_files.h"
#include "support/file_text.h"
#include "support/programs/launch_record.h"
#include "support/registry_objects.h"

namespace {

using namespace boundary;
using testsupport::Utf8;

// The temporary stream is destroyed at the end of the statement, so the bytes are flushed and the
// file closed before a test opens it. Binary mode keeps CR and LF exactly as given.
void Store(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Descriptors of this process open on `path`.
int OpenCount(const std::filesystem::path& path) {
  int count = 0;
  std::error_code error;
  // With an error code the constructor reports a failure instead of throwing. The iterator's own
  // descriptor is listed too, but it links to the descriptor folder and so never matches a file's
  // path.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    std::error_code unread;
    // The comparison is textual, so `path` must be absolute and free of symbolic links. A link
    // that can't be read yields an empty path, which doesn't count.
    if (std::filesystem::read_symlink(entry.path(), unread) == path) ++count;
  }
  return count;
}

// One BinaryFile serves a whole test, so repeated Open calls act on the same object and show what
// state carries over from one stream to the next.
class BinaryFileTest : public testsupport::PageFixture {
 protected:
  void SetUp() override {
    file_ = Create("Sendaro.BinaryFile.1");
    ASSERT_TRUE(file_);
  }
  // Also called in mid-test, to show that letting go of the object closes its stream without a
  // Close.
  void ReleaseObjects() override {
    file_.Reset();
    held_.clear();
  }

  int32_t Open(const std::filesystem::path& path, const char16_t* mode) {
    return Call(file_.Get(), "Open", {Variant(FromUtf8(path.string())), Variant(mode)}).value.I4();
  }
  std::string Read(int32_t size) { return Utf8(Call(file_.Get(), "Read", {Variant(size)}).value); }
  int32_t Write(const char16_t* hex) {
    return Call(file_.Get(), "Write", {Variant(hex)}).value.I4();
  }
  // Checks the call's result as well as the value, so a zero read without an open file is shown to
  // be an answer and not a failed call.
  int32_t Number(const char* property) {
    testsupport::Outcome outcome = Get(file_.Get(), property);
    EXPECT_EQ(outcome.code, S_OK) << property;
    return outcome.value.I4();
  }

  testsupport::ScratchFolder folder_{"binary-file"};
  ComPtr<IDispatch> file_;
};

TEST_F(BinaryFileTest, ReadsUpperCaseHexAndSetsEndOfFileOnlyWhenAReadFallsShort) {
  // The explicit length is needed because the data holds a zero byte, where a plain literal would
  // end.
  Store(folder_ / "ten", std::string("\x01\x23\x45\x67\x89\xAB\xCD\xEF\x00\xFF", 10));
  // Asking for more than is left sets the indicator at once; asking for exactly what is left
  // leaves it to the next read.
  struct Case {
    int32_t second;
    int32_t eofAfter;
  };
  for (const Case& c : {Case{100, 1}, Case{6, 0}}) {
    SCOPED_TRACE(c.second);
    // The second round opens again without a Close, so this also shows that Open puts the position
    // and the end-of-file indicator back to their starting state.
    EXPECT_EQ(Open(folder_ / "ten", u"rb"), 10);
    EXPECT_EQ(Read(4), "01234567");
    EXPECT_EQ(Number("CurrentPosition"), 4);
    EXPECT_EQ(Number("IsEOF"), 0);
    EXPECT_EQ(Read(c.second), "89ABCDEF00FF");
    EXPECT_EQ(Number("IsEOF"), c.eofAfter);
    EXPECT_EQ(Read(1), "");
    EXPECT_EQ(Number("IsEOF"), 1);
    EXPECT_EQ(Number("FileSize"), 10);
  }
  for (int32_t nothing : {0, -5}) EXPECT_EQ(Read(nothing), "");
}

TEST_F(BinaryFileTest, WriteIsOnDiskAtOnceAndFileSizeStaysAsAtOpen) {
  Store(folder_ / "data", "old contents");
  EXPECT_EQ(Open(folder_ / "data", u"wb"), 0);
  EXPECT_EQ(Write(u"4100FF"), 3);
  // Reads the file separately while the object still has it open, so bytes left in the stream's
  // buffer would be missing here.
  EXPECT_EQ(testsupport::FileText(folder_ / "data"), std::string("A\0\xFF", 3))
      << "the write was not flushed";
  EXPECT_EQ(Write(u""), 0);
  EXPECT_EQ(Number("FileSize"), 0);
  EXPECT_EQ(Number("CurrentPosition"), 3);

  // An unpaired last character carries no byte: nothing past the data is written.
  EXPECT_EQ(Write(u"424"), 1);
  // The literal is split because a hex escape takes every hex digit that follows: unsplit, the B
  // would become part of \xFF. The four bytes are 41 00 FF 42.
  EXPECT_EQ(testsupport::FileText(folder_ / "data"), std::string("A\0\xFF"
                                                                 "B",
                                                                 4));

  Call(file_.Get(), "Close");
  EXPECT_EQ(Open(folder_ / "data", u"r+b"), 4);
  // r+b keeps the four bytes and starts at the front, so fourteen digits overwrite them and grow
  // the file to seven bytes, while FileSize still gives the four found at opening.
  EXPECT_EQ(Write(u"00000000000000"), 7);
  EXPECT_EQ(Number("FileSize"), 4);
  Call(file_.Get(), "Close");
  EXPECT_EQ(Number("FileSize"), 0);
  // A second Close must be harmless and leave the size at zero.
  Call(file_.Get(), "Close");
  EXPECT_EQ(Number("FileSize"), 0);
}

TEST_F(BinaryFileTest, WithoutAnOpenFileNothingFails) {
  EXPECT_EQ(Open(folder_ / "missing" / "file", u"rb"), -1);
  EXPECT_EQ(Open(folder_ / "bad-mode", u"q"), -1);
  // -1 means there is no stream, as distinct from 0, which an open stream returns when the text
  // holds no whole byte.
  EXPECT_EQ(Write(u"41"), -1);
  EXPECT_EQ(Read(4), "");
  for (const char* property : {"IsEOF", "FileSize", "CurrentPosition"})
    EXPECT_EQ(Number(property), 0) << property;
  EXPECT_EQ(Call(file_.Get(), "Close").code, S_OK);
}

TEST_F(BinaryFileTest, OnlyRegularFilesAndDevicesOpen) {
  testsupport::NonRegularFiles odd;
  struct Case {
    std::filesystem::path path;
    const char16_t* mode;
    int32_t opened;
    int32_t written;  // by Write("41") afterwards: -1 without a stream
  };
  const Case cases[] = {
      {odd.Folder(), u"rb", -1, -1}, {odd.Folder(), u"r", -1, -1}, {odd.Folder(), u"r+b", -1, -1},
      {odd.Fifo(), u"rb", -1, -1},   {odd.Fifo(), u"r", -1, -1},   {odd.Fifo(), u"wb", -1, -1},
      {odd.Fifo(), u"r+b", -1, -1},  {odd.Fifo(), u"ab", -1, -1},  {odd.Socket(), u"rb", -1, -1},
      {odd.Socket(), u"wb", -1, -1}, {"/dev/null", u"rb", 0, 1},   {"/dev/null", u"wb", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string() + " " + ToUtf8(c.mode));
    // Set up before Open because opening a pipe can block until its other end is opened, which
    // would hang the test instead of failing it.
    testsupport::FifoUnblocker unblocker(odd.Fifo());
    EXPECT_EQ(Open(c.path, c.mode), c.opened);
    EXPECT_FALSE(unblocker.Finish()) << "the open waited for the pipe's other end";
    EXPECT_EQ(Number("FileSize"), c.opened < 0 ? 0 : c.opened);
    EXPECT_EQ(Write(u"41"), c.written);
    Call(file_.Get(), "Close");
  }
  // Refused opens must leave nothing behind in the folder.
  EXPECT_TRUE(std::filesystem::is_empty(odd.Folder()));
}

TEST_F(BinaryFileTest, AWriteTheFileDoesNotTakeStillCountsTheDecodedBytes) {
  Store(folder_ / "kept", "old");
  struct Case {
    std::filesystem::path path;
    const char16_t* mode;
    int32_t opened;
  };
  // Read-only streams take nothing; /dev/full takes the bytes but refuses them at the flush.
  for (const Case& c : {Case{folder_ / "kept", u"rb", 3}, Case{folder_ / "kept", u"r", 3},
                        Case{"/dev/full", u"wb", 0}, Case{"/dev/full", u"w", 0}}) {
    SCOPED_TRACE(c.path.string() + " " + ToUtf8(c.mode));
    EXPECT_EQ(Open(c.path, c.mode), c.opened);
    EXPECT_EQ(Write(u"414243"), 3);
    // A single digit makes no whole byte, so the count is 0 and not -1: the stream is open even
    // though it takes nothing.
    EXPECT_EQ(Write(u"4"), 0);
    EXPECT_EQ(Write(u""), 0);
    Call(file_.Get(), "Close");
  }
  EXPECT_EQ(testsupport::FileText(folder_ / "kept"), "old");
}

TEST_F(BinaryFileTest, TextModeKeepsWindowsLineEnds) {
  Store(folder_ / "lines", "a\r\nb\rc\n");
  // Open gives the size on disk, seven bytes, though text mode then reads only six because the CR
  // LF pair shrinks to one.
  EXPECT_EQ(Open(folder_ / "lines", u"r"), 7);
  EXPECT_EQ(Read(100), "610A620D630A");  // CR LF reads as LF; a lone CR or LF stays as it is
  Call(file_.Get(), "Close");

  EXPECT_EQ(Open(folder_ / "written", u"w"), 0);
  // The result counts the three decoded bytes, not the five that reach the disk once each LF has
  // become CR LF.
  EXPECT_EQ(Write(u"0A410A"), 3);
  EXPECT_EQ(testsupport::FileText(folder_ / "written"), "\r\nA\r\n");
  Call(file_.Get(), "Close");
  EXPECT_EQ(Open(folder_ / "raw", u"wb"), 0);
  EXPECT_EQ(Write(u"0A"), 1);
  EXPECT_EQ(testsupport::FileText(folder_ / "raw"), "\n");
}

TEST_F(BinaryFileTest, ASecondOpenClosesTheFirstStream) {
  Store(folder_ / "first", "1");
  Store(folder_ / "second", "22");
  EXPECT_EQ(Open(folder_ / "first", u"rb"), 1);
  // Finding one descriptor here proves that the path comparison works, which gives the later zero
  // its meaning.
  EXPECT_EQ(OpenCount(folder_ / "first"), 1);
  EXPECT_EQ(Open(folder_ / "second", u"rb"), 2);
  EXPECT_EQ(OpenCount(folder_ / "first"), 0);
  EXPECT_EQ(Read(10), "3232");
  ReleaseObjects();
  EXPECT_EQ(OpenCount(folder_ / "second"), 0) << "the release left the file open";
}

// A site whose folder picker answers as its user would.
class PickingSite final : public ComObject<ISite> {
 public:
  explicit PickingSite(std::optional<std::u16string> answer) : answer_(std::move(answer)) {}
  int32_t MessageBox(std::u16string_view, std::u16string_view, uint32_t) override { return 1; }
  HRESULT ShowPropertyPages(IUnknown*, const std::vector<CLSID>&) override { return S_OK; }
  HRESULT QueryService(const GUID&, const IID&, void** object) override {
    if (object) *object = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT BrowseForFolder(std::u16string_view title, std::u16string_view confirm,
                          std::u16string* folder) override {
    shown.push_back({std::u16string(title), std::u16string(confirm)});
    // On cancel `folder` is left untouched, and S_FALSE, itself a success code, is the only sign
    // of it.
    if (!answer_) return S_FALSE;
    *folder = *answer_;
    return S_OK;
  }
  std::vector<std::pair<std::u16string, std::u16string>> shown;

 private:
  // Without a value the user cancels.
  std::optional<std::u16string> answer_;
};

TEST_F(BinaryFileTest, FolderDialogIsTheSitesPickerAndCancelGivesEmptyText) {
  EXPECT_EQ(Utf8(Call(file_.Get(), "ShowFolderDialog", {Variant(u"")}).value), "")
      << "no site counts as cancelled";
  struct Case {
    std::optional<std::u16string> answer;
    std::string result;
  };
  for (const Case& c :
       {Case{u"/home/agent/报表", "/home/agent/报表"}, Case{u"/", "/"}, Case{std::nullopt, ""}}) {
    // A new site for each case starts with an empty record, so exactly one entry means one dialog
    // per call.
    ComPtr<PickingSite> site = MakeObject<PickingSite>(c.answer);
    // The site is set on the page thread. A failed ASSERT in the lambda leaves only the lambda,
    // not the test.
    page_.Run(
        [&] { ASSERT_EQ(QueryAs<IOleObject>(file_.Get())->SetClientSite(site.Get()), S_OK); });
    EXPECT_EQ(Utf8(Call(file_.Get(), "ShowFolderDialog", {Variant(u"ignored")}).value), c.result);
    ASSERT_EQ(site->shown.size(), 1u);
    EXPECT_EQ(site->shown[0].first, u"选择文件夹");
    EXPECT_EQ(site->shown[0].second, u"选择");
    // Detaches the site before the local pointer to it goes out of scope.
    page_.Run([&] { QueryAs<IOleObject>(file_.Get())->SetClientSite(nullptr); });
  }
}

}  // namespace
