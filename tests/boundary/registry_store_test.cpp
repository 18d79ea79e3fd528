/*
 * Exercises a store of keys and named values that lives in one text file, with a fresh temporary
 * folder for each fixture test. Many tests write through one store object and read through another
 * on the same path, so the answers must come from the file. Dump serves as the full picture: a
 * line for each key path, and a line of path, tab, [name]=data for each value. Hand-written, cut
 * and random files probe the reader; links, modes and the umask probe how the file is replaced;
 * forked processes and threads probe that parallel changes are kept. The last test checks how the
 * default path follows the environment.
 */
#include "boundary/registration/registry_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/file_text.h"

namespace boundary {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// The doubled backslash is one separator, so this is a path of two names, CLSID and the braced
// identifier. Its capital letters give the case tests something to vary.
constexpr char kClassKey[] = "CLSID\\{54FD628A-B05F-41B8-A1F8-4F558DD8BA48}";

using Entries = std::vector<std::string>;

// Binary mode and the explicit size put the bytes in the file as given, including CRLF line ends
// and embedded NULs. Earlier content is dropped.
void WriteFile(const std::string& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// The failure tests accept either code, so they do not pin down which one a particular refusal by
// the file system produces.
bool IsFailureCode(HRESULT hr) {
  return hr == E_ACCESSDENIED || hr == E_FAIL;
}

class RegistryStoreTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so it needs a writable string, and the
    // folder's real name is then read from that same string.
    std::string pattern = (fs::path(testing::TempDir()) / "registry_store_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }

  void TearDown() override {
    // The error_code overloads keep the cleanup from throwing out of TearDown.
    std::error_code error;
    // Tests may leave folders read-only; give them back before removing.
    for (auto it = fs::recursive_directory_iterator(folder_, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
      // Rights are added to an entry before the iterator moves on, because moving on is what opens
      // a folder to descend into it.
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
    }
    // The walk covers what lies inside the folder but not the folder itself, which needs its
    // rights as well before entries can be removed from it.
    fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::add, error);
    fs::remove_all(folder_, error);
  }

  std::string PathIn(const std::string& name) const { return (fs::path(folder_) / name).string(); }

  // Sorted, since a directory is listed in no particular order.
  std::vector<std::string> FolderEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string folder_;
};

TEST_F(RegistryStoreTest, NamesIgnoreCaseAndKeepTheirFirstSpelling) {
  RegistryStore store(PathIn("registry"));
  std::string server = std::string(kClassKey) + "\\InprocServer32";
  ASSERT_EQ(store.SetValue(server, "ThreadingModel", "Apartment"), S_OK);

  std::string otherCase = "clsid\\{54fd628a-b05f-41b8-a1f8-4f558dd8ba48}\\INPROCSERVER32";
  EXPECT_TRUE(store.KeyExists(otherCase));
  EXPECT_EQ(store.GetValue(otherCase, "threadingmodel"), "Apartment");

  // Writing through another spelling changes the same key and value without renaming them.
  ASSERT_EQ(store.SetValue(otherCase, "THREADINGMODEL", "Both"), S_OK);
  // Creating a key that exists succeeds and changes nothing. The dump below still shows CLSID, not
  // Clsid.
  ASSERT_EQ(store.CreateKey("Clsid"), S_OK);
  EXPECT_EQ(store.GetValue(server, "ThreadingModel"), "Both");
  EXPECT_EQ(store.SubKeys("clsid"), Entries{"{54FD628A-B05F-41B8-A1F8-4F558DD8BA48}"});
  EXPECT_EQ(store.ValueNames(otherCase), Entries{"ThreadingModel"});
  EXPECT_EQ(store.Dump(),
            (Entries{"CLSID", kClassKey, server, server + "\t[ThreadingModel]=Both"}));
}

TEST_F(RegistryStoreTest, DefaultValueIsApartFromNamedValues) {
  RegistryStore store(PathIn("registry"));
  ASSERT_EQ(store.SetValue("Agent.Control", "Name", "named"), S_OK);
  // A key that has named values but no default value answers with nullopt rather than an empty
  // string.
  EXPECT_EQ(store.GetValue("Agent.Control"), std::nullopt);

  ASSERT_EQ(store.SetValue("Agent.Control", "", "default"), S_OK);
  // "@" is how the file writes the default value; as a name it is an ordinary value.
  ASSERT_EQ(store.SetValue("Agent.Control", "@", "at"), S_OK);
  // Reading through a new store shows that the file itself keeps the default value and the value
  // named "@" apart.
  RegistryStore reloaded(store.Path());
  EXPECT_EQ(reloaded.GetValue("Agent.Control"), "default");
  EXPECT_EQ(reloaded.GetValue("Agent.Control", ""), "default");
  EXPECT_EQ(reloaded.GetValue("Agent.Control", "Name"), "named");
  EXPECT_EQ(reloaded.GetValue("Agent.Control", "@"), "at");
  // Names come back in the order of first writing, so the default value stands second here, after
  // Name.
  EXPECT_EQ(reloaded.ValueNames("Agent.Control"), (Entries{"Name", "", "@"}));

  // Deleted through one store and then checked through the other, so the change has to travel
  // through the file.
  EXPECT_EQ(reloaded.DeleteValue("Agent.Control", ""), S_OK);
  EXPECT_EQ(store.GetValue("Agent.Control"), std::nullopt);
  EXPECT_EQ(store.GetValue("Agent.Control", "Name"), "named");
  EXPECT_EQ(store.GetValue("Agent.Control", "@"), "at");
}

TEST_F(RegistryStoreTest, MissingFileReadsAsEmptyAndReadsCreateNothing) {
  // Neither parent folder exists. The reads and the deletes below must leave it that way, which
  // the empty folder list at the end confirms.
  RegistryStore store(PathIn("not/yet/registry"));
  EXPECT_FALSE(store.KeyExists("CLSID"));
  EXPECT_EQ(store.GetValue("CLSID"), std::nullopt);
  EXPECT_EQ(store.SubKeys("CLSID"), Entries{});
  EXPECT_EQ(store.ValueNames("CLSID"), Entries{});
  EXPECT_EQ(store.Dump(), Entries{});
  // S_FALSE tells that there was nothing to delete. It is a success code, so a caller testing for
  // failure does not see one.
  EXPECT_EQ(store.DeleteKey("CLSID"), S_FALSE);
  EXPECT_EQ(store.DeleteValue("CLSID", "x"), S_FALSE);
  EXPECT_EQ(FolderEntries(), Entries{});
}

TEST_F(RegistryStoreTest, FirstChangeCreatesTheMissingFolders) {
  RegistryStore store(PathIn("nested/deeper/registry"));
  ASSERT_EQ(store.SetValue("Agent.Control\\CLSID", "", "{x}"), S_OK);
  EXPECT_TRUE(fs::is_regular_file(store.Path()));
  EXPECT_EQ(RegistryStore(store.Path()).GetValue("agent.control\\clsid"), "{x}");
}

TEST_F(RegistryStoreTest, CreateKeyMakesParentsAndEmptyKeysSurviveReload) {
  RegistryStore store(PathIn("registry"));
  std::string programmable = std::string(kClassKey) + "\\Programmable";
  std::string control = std::string(kClassKey) + "\\Control";
  ASSERT_EQ(store.CreateKey(programmable), S_OK);
  ASSERT_EQ(store.CreateKey(control), S_OK);
  // A second creation must neither fail nor list the key twice.
  ASSERT_EQ(store.CreateKey(control), S_OK);
  ASSERT_EQ(store.CreateKey("Empty"), S_OK);

  RegistryStore reloaded(store.Path());
  EXPECT_TRUE(reloaded.KeyExists("CLSID"));
  EXPECT_TRUE(reloaded.KeyExists(programmable));
  EXPECT_TRUE(reloaded.KeyExists(control));
  // SubKeys gives the order of creation, Programmable first, while Dump below sorts and puts
  // Control first.
  EXPECT_EQ(reloaded.SubKeys(kClassKey), (Entries{"Programmable", "Control"}));
  EXPECT_EQ(reloaded.ValueNames(control), Entries{});
  EXPECT_EQ(reloaded.Dump(), (Entries{"CLSID", kClassKey, control, programmable, "Empty"}));
}

TEST_F(RegistryStoreTest, ListsKeepFirstWritingOrderAndDumpSortsWithoutRegardToCase) {
  RegistryStore store(PathIn("registry"));
  ASSERT_EQ(store.CreateKey("beta"), S_OK);
  ASSERT_EQ(store.SetValue("Alpha", "", "1"), S_OK);
  ASSERT_EQ(store.SetValue("alpha\\Zulu", "Name", "2"), S_OK);
  ASSERT_EQ(store.CreateKey("ALPHA\\yankee"), S_OK);
  ASSERT_EQ(store.SetValue("Alpha", "b", "3"), S_OK);
  ASSERT_EQ(store.SetValue("Alpha", "A", "4"), S_OK);
  ASSERT_EQ(store.SetValue("Alpha", "b", "5"), S_OK);  // keeps its place

  RegistryStore reloaded(store.Path());
  EXPECT_EQ(reloaded.SubKeys("alpha"), (Entries{"Zulu", "yankee"}));
  EXPECT_EQ(reloaded.ValueNames("alpha"), (Entries{"", "b", "A"}));
  // The default value comes first because its name is empty. Ignoring case puts A before b and
  // yankee before Zulu; plain byte order would put Zulu first, as Z is 0x5A and y is 0x79.
  EXPECT_EQ(reloaded.Dump(),
            (Entries{"Alpha", "Alpha\t[]=1", "Alpha\t[A]=4", "Alpha\t[b]=5", "Alpha\\yankee",
                     "Alpha\\Zulu", "Alpha\\Zulu\t[Name]=2", "beta"}));

  // A deleted and rewritten name goes to the end.
  ASSERT_EQ(store.DeleteKey("alpha\\zulu"), S_OK);
  ASSERT_EQ(store.CreateKey("Alpha\\ZULU"), S_OK);
  // The key made again carries its new spelling, ZULU, and no longer stands before yankee.
  EXPECT_EQ(reloaded.SubKeys("alpha"), (Entries{"yankee", "ZULU"}));
}

TEST_F(RegistryStoreTest, AwkwardBytesRoundTripAsValuesValueNamesAndKeyNames) {
  struct Case {
    const char* label;
    std::string text;
  };
  // Each text is meant to collide with some part of the file's syntax: quotes, escapes, line ends,
  // headers, the default value's mark, or bytes outside ASCII.
  const std::vector<Case> cases = {
      {"double quotes", "say \"hi\" \"\""},
      {"backslashes", "C:\\dir\\file \\\\ \\\" \\n \\x41"},
      {"trailing backslash", "end\\"},
      {"newlines", "one\ntwo\r\nthree\n"},
      {"a line that looks like a header", "\n[Injected]\n\"x\"=\"y\""},
      {"equals signs", "a=b==c\"=\""},
      {"brackets", "]x[y]"},
      {"at sign", "@"},
      {"percent escapes", "100% %41 %%"},
      {"blanks at the ends", "  padded\t "},
      {"control bytes", std::string("\x01\x1f\x7f\t\x1b[0m", 8)},
      {"UTF-8", "坐席桌面 — ünïcødé"},
      {"GBK", "\xD7\xF9\xCF\xAF\xD7\xC0\xC3\xE6"},
      {"GBK with backslash and bracket trail bytes", "\x81\x5C\x95\x5D"},
      {"high bytes", "\x80\xFE\xFF"},
      {"a semicolon first", "; not a comment"},
  };
  RegistryStore store(PathIn("registry"));
  for (const Case& c : cases) {
    std::string key = std::string("Values\\") + c.label;
    ASSERT_EQ(store.SetValue(key, "", c.text), S_OK) << c.label;
    // The roles are swapped here: the awkward text is the value's name and the label is its data.
    ASSERT_EQ(store.SetValue(key, c.text, c.label), S_OK) << c.label;
    // The default value is written a second time after the named one. It must keep its first
    // place, which the ValueNames check below relies on.
    ASSERT_EQ(store.SetValue(key, "", c.text), S_OK) << c.label;
    // Key names cannot hold the separator.
    if (c.text.find('\\') == std::string::npos) {
      ASSERT_EQ(store.SetValue("Keys\\" + c.text + "\\Below", "", c.label), S_OK) << c.label;
    }
  }

  RegistryStore reloaded(store.Path());
  // One of the texts holds a line break followed by [Injected]. Written without escaping, it would
  // read back as a header and make this key.
  EXPECT_FALSE(reloaded.KeyExists("Injected"));
  std::vector<std::string> keyNames;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string key = std::string("Values\\") + c.label;
    EXPECT_EQ(reloaded.GetValue(key), c.text);
    EXPECT_EQ(reloaded.GetValue(key, c.text), c.label);
    EXPECT_EQ(reloaded.ValueNames(key), (Entries{"", c.text}));
    // The test is made on bytes, so the GBK text with a 0x5C trail byte is left out of the key
    // names too: 0x5C is the backslash.
    if (c.text.find('\\') == std::string::npos) {
      keyNames.push_back(c.text);
      EXPECT_EQ(reloaded.GetValue("Keys\\" + c.text + "\\Below"), c.label);
    }
  }
  // keyNames was filled in the order of writing, which is the order SubKeys must report.
  EXPECT_EQ(reloaded.SubKeys("Keys"), keyNames);
}

TEST_F(RegistryStoreTest, DeleteKeyRemovesExactlyTheSubtree) {
  RegistryStore store(PathIn("registry"));
  ASSERT_EQ(store.SetValue("Root", "", "root"), S_OK);
  ASSERT_EQ(store.SetValue("Root\\Target", "", "target"), S_OK);
  ASSERT_EQ(store.SetValue("Root\\Target\\Child\\Grandchild", "Name", "deep"), S_OK);
  ASSERT_EQ(store.CreateKey("Root\\Target\\Empty"), S_OK);
  // Names that share the deleted key's text as a prefix must stay.
  ASSERT_EQ(store.SetValue("Root\\TargetSibling", "", "sibling"), S_OK);
  ASSERT_EQ(store.CreateKey("Root\\Target Two\\Child"), S_OK);
  ASSERT_EQ(store.CreateKey("Target"), S_OK);

  EXPECT_EQ(store.DeleteKey("root\\TARGET"), S_OK);
  // In the sorted dump "Target Two" precedes "TargetSibling", because a space sorts before S.
  // SubKeys below lists the two the other way round, as they were written.
  const Entries remaining = {"Root",
                             "Root\t[]=root",
                             "Root\\Target Two",
                             "Root\\Target Two\\Child",
                             "Root\\TargetSibling",
                             "Root\\TargetSibling\t[]=sibling",
                             "Target"};
  EXPECT_EQ(store.Dump(), remaining);
  EXPECT_EQ(store.SubKeys("Root"), (Entries{"TargetSibling", "Target Two"}));

  EXPECT_EQ(store.DeleteKey("Root\\Target"), S_FALSE);
  // The child went with its parent, so deleting it finds nothing, just as for a key that was never
  // there.
  EXPECT_EQ(store.DeleteKey("Root\\Target\\Child"), S_FALSE);
  EXPECT_EQ(store.DeleteKey("Missing\\Deeper"), S_FALSE);
  EXPECT_EQ(store.Dump(), remaining);

  // A key made again under the old name starts empty.
  ASSERT_EQ(store.CreateKey("Root\\Target"), S_OK);
  EXPECT_EQ(store.SubKeys("Root\\Target"), Entries{});
  EXPECT_EQ(store.ValueNames("Root\\Target"), Entries{});
}

TEST_F(RegistryStoreTest, DeleteValueRemovesOneValue) {
  RegistryStore store(PathIn("registry"));
  ASSERT_EQ(store.SetValue("Key", "First", "1"), S_OK);
  ASSERT_EQ(store.SetValue("Key", "Second", "2"), S_OK);
  EXPECT_EQ(store.DeleteValue("KEY", "first"), S_OK);
  EXPECT_EQ(store.DeleteValue("Key", "First"), S_FALSE);
  // The key exists but has no default value, and that too counts as nothing to delete.
  EXPECT_EQ(store.DeleteValue("Key", ""), S_FALSE);
  EXPECT_EQ(store.DeleteValue("Missing", "First"), S_FALSE);
  EXPECT_EQ(RegistryStore(store.Path()).Dump(), (Entries{"Key", "Key\t[Second]=2"}));
}

TEST_F(RegistryStoreTest, PathsWithEmptyNamesAreRejected) {
  RegistryStore store(PathIn("registry"));
  // With a\b in place, a store that quietly dropped a trailing separator would find "a\" and
  // "a\b\" and fail the checks below.
  ASSERT_EQ(store.SetValue("a\\b", "", "kept"), S_OK);
  const Entries before = store.Dump();
  // After C++ escaping, "a\\\\b" is a, two separators and b, so it has an empty name in the
  // middle. The other paths are empty or have a separator at one end.
  for (const char* path : {"", "\\", "a\\", "\\a", "a\\\\b", "\\a\\b", "a\\b\\"}) {
    SCOPED_TRACE(testing::Message() << '"' << path << '"');
    EXPECT_EQ(store.CreateKey(path), E_INVALIDARG);
    EXPECT_EQ(store.SetValue(path, "", "x"), E_INVALIDARG);
    EXPECT_EQ(store.DeleteKey(path), E_INVALIDARG);
    EXPECT_EQ(store.DeleteValue(path, ""), E_INVALIDARG);
    // The two reads have no result code to return, so a malformed path simply reads as absent.
    EXPECT_FALSE(store.KeyExists(path));
    EXPECT_EQ(store.GetValue(path), std::nullopt);
  }
  EXPECT_EQ(store.Dump(), before);
}

TEST_F(RegistryStoreTest, StoresOnOneFileSeeEachOthersChanges) {
  RegistryStore first(PathIn("registry"));
  // Made before the file exists, so it can answer the checks below only by looking at the file
  // again after the other store has written.
  RegistryStore second(PathIn("registry"));
  ASSERT_EQ(first.SetValue(kClassKey, "", "Agent Control"), S_OK);
  EXPECT_EQ(second.GetValue(kClassKey), "Agent Control");

  ASSERT_EQ(second.SetValue(kClassKey, "", "Renamed"), S_OK);
  ASSERT_EQ(second.CreateKey(std::string(kClassKey) + "\\Control"), S_OK);
  EXPECT_EQ(first.GetValue(kClassKey), "Renamed");
  EXPECT_EQ(first.SubKeys(kClassKey), Entries{"Control"});

  ASSERT_EQ(first.DeleteKey("CLSID"), S_OK);
  EXPECT_FALSE(second.KeyExists(kClassKey));

  // Changes made behind the stores' backs are seen too.
  WriteFile(first.Path(), "[Outside]\n@=\"written by hand\"\n");
  EXPECT_EQ(second.GetValue("outside"), "written by hand");
  // A change must be applied to the file's present content. If the store wrote back what it knew
  // from before, the line written by hand would be lost.
  ASSERT_EQ(first.SetValue("Outside", "More", "1"), S_OK);
  EXPECT_EQ(second.Dump(),
            (Entries{"Outside", "Outside\t[]=written by hand", "Outside\t[More]=1"}));
}

TEST_F(RegistryStoreTest, ReadsAHandWrittenFile) {
  // The text mixes CRLF and LF line ends, blanks around a value line, lines starting with ; and #
  // that carry no value, and a last line without a line end. In the header, %25 stands for a
  // percent sign and %5D for a closing bracket, so "100%25 50%5D" names the key "100% 50]".
  WriteFile(PathIn("registry"),
            "; agentdesk registry\r\n"
            "\r\n"
            "[Agent.Control]\r\n"
            "@=\"Agent Control\"\r\n"
            "  \"Quoted \\\"name\\\"\" = \"tab\\there\\x0a\\x7f\\\\\" \t\r\n"
            "\"\"=\"empty name is the default\"\n"
            "# not a value\n"
            "[Agent.Control\\100%25 50%5D]\n"
            "[CLSID\\{54FD628A-B05F-41B8-A1F8-4F558DD8BA48}\\InprocServer32]\n"
            "@=\"/opt/agentdesk/libagent.so\"\n"
            "[clsid\\{54fd628a-b05f-41b8-a1f8-4f558dd8ba48}]\n"
            "\"ThreadingModel\"=\"Apartment\"\n"
            "\"ThreadingModel\"=\"Both\"");
  RegistryStore store(PathIn("registry"));
  // Later lines win: the line with an empty name replaces the @ line, and Both replaces Apartment.
  // The class key was first made as the parent of InprocServer32, in capitals, so the lower-case
  // header adds to that key and leaves its spelling alone.
  EXPECT_EQ(
      store.Dump(),
      (Entries{"Agent.Control", "Agent.Control\t[]=empty name is the default",
               "Agent.Control\t[Quoted \"name\"]=tab\there\n\x7f\\", "Agent.Control\\100% 50]",
               "CLSID", kClassKey, std::string(kClassKey) + "\t[ThreadingModel]=Both",
               std::string(kClassKey) + "\\InprocServer32",
               std::string(kClassKey) + "\\InprocServer32\t[]=/opt/agentdesk/libagent.so"}));
}

TEST_F(RegistryStoreTest, LinesThatDoNotParseAreSkipped) {
  struct Case {
    const char* label;
    // A std::string because the last case holds NUL bytes, which would end a plain C string early.
    std::string text;
    Entries expected;
  };
  // A line that starts a header but does not parse ends the key before it, so the values after it
  // belong to nothing until the next good header: b and @ are dropped after "[Broken", while c
  // goes to Next. A broken value line costs just itself. "[M%41]" reads as MA, since 0x41 is A.
  const std::vector<Case> cases = {
      {"a value before any key", "\"a\"=\"1\"\n[K]\n", {"K"}},
      {"values under an unclosed header stay off the key before it",
       "[K]\n\"a\"=\"1\"\n[Broken\n\"b\"=\"2\"\n@=\"3\"\n[Next]\n\"c\"=\"4\"\n",
       {"K", "K\t[a]=1", "Next", "Next\t[c]=4"}},
      {"headers with empty names",
       "[K]\n[K\\\\L]\n\"a\"=\"1\"\n[\\K]\n\"b\"=\"2\"\n[K\\]\n\"c\"=\"3\"\n[]\n\"d\"=\"4\"\n",
       {"K"}},
      {"a header with a bad % escape", "[K%G1]\n\"a\"=\"1\"\n[L%4]\n[M%41]\n", {"MA"}},
      {"broken value lines leave the rest of the key",
       "[K]\n"
       "\"open\"=\"no closing quote\n"
       "\"escape\"=\"bad \\q escape\"\n"
       "\"hex\"=\"bad \\xZZ\"\n"
       "\"short hex\"=\"\\x4\"\n"
       "\"junk\"=\"value\" junk\n"
       "\"no equals\" \"value\"\n"
       "\"unquoted\"=value\n"
       "name=\"unquoted name\"\n"
       "@\"no equals\"\n"
       "\"ok\"=\"kept\"\n",
       {"K", "K\t[ok]=kept"}},
      {"NUL and binary bytes",
       "[K]\n\0\xff\xfe[x\n\"a\"=\"1\"\n\"b\0\"=\"2\"\n"s,
       {"K", "K\t[a]=1", "K\t[b\0]=2"s}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WriteFile(PathIn("registry"), c.text);
    EXPECT_EQ(RegistryStore(PathIn("registry")).Dump(), c.expected);
  }
}

TEST_F(RegistryStoreTest, TruncatedFileReadsItsIntactPart) {
  RegistryStore store(PathIn("registry"));
  // The value holds a quote and a line break followed by "[Fake]", so some of the cuts below fall
  // inside an escaped value that resembles a header.
  ASSERT_EQ(store.SetValue(kClassKey, "", "Agent \"Control\"\n[Fake]"), S_OK);
  ASSERT_EQ(store.SetValue(std::string(kClassKey) + "\\InprocServer32", "", "/opt/a\\b.so"), S_OK);
  ASSERT_EQ(store.SetValue(std::string(kClassKey) + "\\InprocServer32", "ThreadingModel", "Both"),
            S_OK);
  ASSERT_EQ(store.CreateKey(std::string(kClassKey) + "\\Programmable"), S_OK);
  ASSERT_EQ(store.SetValue("Agent.Control\\CLSID", "", "{54FD628A-B05F-41B8-A1F8-4F558DD8BA48}"),
            S_OK);
  const std::string text = testsupport::FileText(store.Path());
  const Entries whole = store.Dump();
  const std::set<std::string> wholeSet(whole.begin(), whole.end());

  RegistryStore cut(PathIn("cut"));
  // Holds what was read at the latest cut that fell right after a line end. It starts empty, so
  // nothing is required before the first full line.
  Entries atLastLineEnd;
  // The bound is inclusive: the first round reads an empty file and the last one reads the whole
  // text.
  for (size_t length = 0; length <= text.size(); ++length) {
    SCOPED_TRACE(testing::Message() << "first " << length << " bytes");
    WriteFile(cut.Path(), std::string_view(text).substr(0, length));
    Entries read = cut.Dump();
    // Nothing made up from a cut line, and nothing lost from the lines before it.
    for (const std::string& entry : read) EXPECT_TRUE(wholeSet.count(entry)) << entry;
    for (const std::string& entry : atLastLineEnd)
      EXPECT_NE(std::find(read.begin(), read.end(), entry), read.end()) << entry;
    // Updated after the checks, so each cut is compared with the lines completed before it.
    if (length > 0 && text[length - 1] == '\n') atLastLineEnd = read;
  }
  // Reaching the whole content here also shows that the file ends with a line end.
  EXPECT_EQ(atLastLineEnd, whole);

  // A change to a cut file keeps what could be read.
  WriteFile(cut.Path(), text.substr(0, text.rfind("\"ThreadingModel\"") + 10));
  // The cut keeps ten bytes from the start of the value's line, the opening quote and "Threading",
  // so that line breaks off inside its name.
  const Entries beforeChange = cut.Dump();
  ASSERT_EQ(cut.SetValue("New", "", "value"), S_OK);
  Entries expected = beforeChange;
  expected.insert(expected.end(), {"New", "New\t[]=value"});
  // Both lists are put into plain byte order, because the new entries were simply appended to the
  // expected ones.
  std::sort(expected.begin(), expected.end());
  Entries after = cut.Dump();
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, expected);
}

TEST_F(RegistryStoreTest, GarbageFileDoesNotBreakTheStore) {
  // Made mainly of characters that mean something in the format, so that random text often comes
  // close to a header, a value or an escape.
  const std::string alphabet = "[]\\\"=@%x\\n\n\r\t 0aA\xff";
  // The fixed seed gives the same files on every run, so a failing round can be repeated.
  std::mt19937 random(20240611);
  RegistryStore store(PathIn("registry"));
  for (int round = 0; round < 200; ++round) {
    // Lengths run from 0 to 399, so an empty file can occur too. Even rounds then draw from the
    // alphabet and odd rounds take arbitrary bytes.
    std::string garbage(random() % 400, '\0');
    for (char& c : garbage)
      c = round % 2 ? static_cast<char>(random()) : alphabet[random() % alphabet.size()];
    WriteFile(store.Path(), garbage);
    // Whatever was read must survive a write and read back the same.
    Entries read = store.Dump();
    ASSERT_EQ(store.SetValue("Fresh\\Key", "Name", "value"), S_OK);
    EXPECT_EQ(store.GetValue("fresh\\key", "name"), "value");
    ASSERT_EQ(store.DeleteKey("Fresh"), S_OK);
    Entries rewritten = store.Dump();
    // If the garbage itself happened to make a key named Fresh, the delete above removed that as
    // well, and the two dumps may rightly differ.
    if (std::find(read.begin(), read.end(), "Fresh") == read.end()) {
      EXPECT_EQ(rewritten, read);
    }
  }
}

TEST_F(RegistryStoreTest, UnwritableLocationsFailWithoutHarm) {
  WriteFile(PathIn("plain-file"), "not a folder");
  fs::create_directory(PathIn("folder"));
  // A file that cannot be read must not be replaced by one without its contents.
  fs::create_symlink("loop", PathIn("loop"));
  // The names cover three obstacles: a plain file where a parent folder is needed, a folder where
  // the store's file should be, and a link that points to itself and so leads to no file.
  for (const char* name : {"plain-file/registry", "plain-file/deeper/registry", "folder", "loop"}) {
    SCOPED_TRACE(name);
    RegistryStore store(PathIn(name));
    EXPECT_PRED1(IsFailureCode, store.CreateKey("CLSID"));
    EXPECT_PRED1(IsFailureCode, store.SetValue(kClassKey, "", "Agent Control"));
    EXPECT_FALSE(store.KeyExists("CLSID"));
    // Reading reports no error here; what cannot be opened reads as empty.
    EXPECT_EQ(store.Dump(), Entries{});
  }
  EXPECT_EQ(testsupport::FileText(PathIn("plain-file")), "not a folder");
  EXPECT_TRUE(fs::is_directory(PathIn("folder")));
  EXPECT_TRUE(fs::is_empty(PathIn("folder")));
  EXPECT_TRUE(fs::is_symlink(PathIn("loop")));
}

TEST_F(RegistryStoreTest, ReadOnlyOrUnreadableFileIsNotOverwritten) {
  fs::create_directory(PathIn("locked"));
  RegistryStore store(PathIn("locked/registry"));
  ASSERT_EQ(store.SetValue("Kept", "", "old"), S_OK);
  const std::string text = testsupport::FileText(store.Path());
  // Without write permission on the folder, no file can be created or replaced in it, though the
  // store's own file can still be read.
  chmod(PathIn("locked").c_str(), 0555);
  if (access(PathIn("locked").c_str(), W_OK) == 0)
    GTEST_SKIP() << "permissions do not bind this user (root?)";

  EXPECT_PRED1(IsFailureCode, store.SetValue("Kept", "", "new"));
  EXPECT_PRED1(IsFailureCode, store.DeleteKey("Kept"));
  // The key exists under another case, so the call has nothing to write and succeeds even though
  // the folder is locked.
  EXPECT_EQ(store.CreateKey("kept"), S_OK);  // nothing to change
  EXPECT_EQ(store.GetValue("Kept"), "old");

  chmod(PathIn("locked").c_str(), 0755);
  // The other way round now: the folder can be written but the file cannot be read. Replacing it
  // would lose the content the store could not see, so the change must fail.
  chmod(store.Path().c_str(), 0);
  EXPECT_PRED1(IsFailureCode, store.SetValue("Other", "", "x"));
  // Readable again, so that the test can compare the text with the copy taken before.
  chmod(store.Path().c_str(), 0644);
  EXPECT_EQ(testsupport::FileText(store.Path()), text);
}

// Sets the process's umask for one scope.
class UmaskScope {
 public:
  // umask returns the former mask as it sets the new one, so one call does both. The mask belongs
  // to the whole process, not to one thread.
  explicit UmaskScope(mode_t mask) : saved_(umask(mask)) {}
  ~UmaskScope() { umask(saved_); }

 private:
  mode_t saved_;
};

// lstat describes a link itself rather than its target. The mask 07777 keeps the permission bits
// and drops the file type; 0 is also the answer when the path cannot be examined.
mode_t ModeOf(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST_F(RegistryStoreTest, CreatesPrivateFilesAndKeepsTheModeItsOwnerGave) {
  // A mask of 0 takes nothing away, so the modes checked are the ones the store asked for. Under a
  // mask of 077, even a request for 0666 would show as 0600 and prove nothing.
  UmaskScope openMask(0);
  RegistryStore store(PathIn("new/folder/registry"));
  ASSERT_EQ(store.SetValue(kClassKey, "", "Agent Control"), S_OK);
  EXPECT_EQ(ModeOf(PathIn("new")), 0700u);
  EXPECT_EQ(ModeOf(PathIn("new/folder")), 0700u);
  EXPECT_EQ(ModeOf(store.Path()), 0600u);
  EXPECT_EQ(ModeOf(store.Path() + ".lock"), 0600u);
  // 0400 is the telling case: its owner has no write permission on the file, yet the change must
  // succeed and leave the mode as it was.
  for (mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0644}, mode_t{0400}}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(chmod(store.Path().c_str(), mode), 0);
    // The mode is written in decimal, 384 for 0600, so each round stores a different value and
    // really changes the file.
    ASSERT_EQ(store.SetValue(kClassKey, "Changed", std::to_string(mode)), S_OK);
    EXPECT_EQ(ModeOf(store.Path()), mode);
    EXPECT_EQ(store.GetValue(kClassKey, "Changed"), std::to_string(mode));
  }
}

TEST_F(RegistryStoreTest, NeverWritesThroughALink) {
  struct Case {
    const char* label;
    std::string link;    // the name planted beside (or as) the store
    std::string target;  // what it points at
    bool targetExists;
  };
  const std::vector<Case> cases = {
      {"the store is a link to another file", "registry", "victim", true},
      {"the lock is a link to another file", "registry.lock", "victim", true},
      {"the lock is a link to no file yet", "registry.lock", "made-through-link", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Clears what the row before left in the folder. fs::remove takes away a link itself and
    // leaves its target, which has its own turn in the list.
    for (const std::string& name : FolderEntries()) fs::remove(PathIn(name));
    if (c.targetExists) WriteFile(PathIn(c.target), "[Victim]\n");
    fs::create_symlink(PathIn(c.target), PathIn(c.link));
    RegistryStore store(PathIn("registry"));
    EXPECT_PRED1(IsFailureCode, store.SetValue(kClassKey, "", "Agent Control"));
    EXPECT_TRUE(fs::is_symlink(PathIn(c.link)));
    if (c.targetExists) {
      EXPECT_EQ(testsupport::FileText(PathIn(c.target)), "[Victim]\n");
    } else {
      // exists follows the link, so true here would mean that the store had created the file at
      // its far end.
      EXPECT_FALSE(fs::exists(PathIn(c.target)));
    }
  }
}

TEST_F(RegistryStoreTest, AStoreReadsThroughToItsFallbackAndWritesOnlyItself) {
  RegistryStore system(PathIn("system/registry"));
  ASSERT_EQ(system.SetValue(kClassKey, "", "System Control"), S_OK);
  ASSERT_EQ(system.SetValue(kClassKey + "\\InprocServer32"s, "", "/usr/lib/libsystem.so"), S_OK);
  ASSERT_EQ(system.CreateKey("SystemOnly"), S_OK);
  // Kept to show at the end of the writes that the user's store has not changed the system's file.
  const std::string systemText = testsupport::FileText(system.Path());

  // No user store yet: everything comes from the system's.
  RegistryStore user(PathIn("user/registry"), system.Path());
  EXPECT_EQ(user.GetValue(kClassKey), "System Control");
  // LookUp returns its status apart from its finding: S_OK with an empty optional means the value
  // is in neither file, as the Nowhere lookup below shows.
  std::optional<std::string> found;
  EXPECT_EQ(user.LookUp(kClassKey + "\\InprocServer32"s, "", &found, nullptr), S_OK);
  EXPECT_EQ(found, "/usr/lib/libsystem.so");
  EXPECT_TRUE(user.KeyExists("systemonly"));
  // Dump covers the store's own entries and leaves the fallback's out, unlike the lookups above.
  EXPECT_TRUE(user.Dump().empty());

  // The user's own value stands before the system's; what the user lacks still falls through.
  ASSERT_EQ(user.SetValue(kClassKey + "\\InprocServer32"s, "", "/home/me/libmine.so"), S_OK);
  EXPECT_EQ(user.LookUp(kClassKey + "\\InprocServer32"s, "", &found, nullptr), S_OK);
  EXPECT_EQ(found, "/home/me/libmine.so");
  EXPECT_EQ(user.GetValue(kClassKey), "System Control");
  EXPECT_EQ(user.LookUp("Nowhere", "", &found, nullptr), S_OK);
  EXPECT_EQ(found, std::nullopt);
  // By now the class key is in both files, and it must still be listed once.
  EXPECT_EQ(user.SubKeys("CLSID").size(), 1u);
  Entries own = user.Dump();
  EXPECT_EQ(std::count(own.begin(), own.end(), "SystemOnly"), 0) << testing::PrintToString(own);
  // Deleting does not reach the fallback, so a key that exists just there counts as nothing to
  // delete.
  EXPECT_EQ(user.DeleteKey("SystemOnly"), S_FALSE);
  EXPECT_EQ(testsupport::FileText(system.Path()), systemText);

  // A user store that is not trusted is an error, not a reason to ask the system's.
  ASSERT_EQ(user.DeleteKey(kClassKey), S_OK);
  // The class key was just deleted from the user's file, so falling through would have found it in
  // the system's. Mode 0620 lets the group write to the file, and that alone must turn the lookup
  // into an error.
  ASSERT_EQ(chmod(user.Path().c_str(), 0620), 0);
  std::string error;
  EXPECT_EQ(user.LookUp(kClassKey, "", &found, &error), E_ACCESSDENIED);
  // The message must name the file that was refused. The next case expects the system's path
  // instead, so the two refusals can be told apart.
  EXPECT_NE(error.find(user.Path()), std::string::npos) << error;
  // Nor is an untrusted system store passed over.
  ASSERT_EQ(chmod(user.Path().c_str(), 0600), 0);
  // Mode 0646 lets every user write to the system's file, while the user's own is back at 0600.
  ASSERT_EQ(chmod(system.Path().c_str(), 0646), 0);
  EXPECT_EQ(user.LookUp(kClassKey, "", &found, &error), E_ACCESSDENIED);
  EXPECT_NE(error.find(system.Path()), std::string::npos) << error;
}

// A chain of `depth` keys named `name`, as a header's content.
std::string NestedPath(const std::string& name, size_t depth) {
  // The path starts with one name, so the loop adds depth - 1 more: a depth of 3 gives k\k\k. A
  // depth of 0 would still give one name.
  std::string path = name;
  for (size_t level = 1; level < depth; ++level) path += "\\" + name;
  return path;
}

TEST_F(RegistryStoreTest, AKeyNestedTooDeepReadsAsTheIntactPart) {
  // Exactly as deep as the store allows, so it has to be read and kept, while the key of 100000
  // names placed before it in the file must be dropped.
  const std::string deepest = NestedPath("k", RegistryStore::kMaxKeyDepth);
  WriteFile(PathIn("registry"),
            "[Before]\n@=\"kept\"\n"
            "[" +
                NestedPath("d", 100000) +
                "]\n\"lost\"=\"1\"\n"
                "[" +
                deepest +
                "]\n\"deepest\"=\"kept\"\n"
                "[After]\n");
  RegistryStore store(PathIn("registry"));
  Entries entries = store.Dump();
  // Before, its value and After make 3. The chain of k adds one key for each level, and the value
  // on its deepest key is the final 1.
  EXPECT_EQ(entries.size(), 3u + RegistryStore::kMaxKeyDepth + 1);
  // No entry may begin with d: the header that is too deep must not leave its upper keys behind,
  // nor its value.
  EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                          [](const std::string& entry) { return entry.starts_with("d"); }),
            0);
  EXPECT_TRUE(store.KeyExists("After"));
  EXPECT_EQ(store.GetValue("Before"), "kept");
  EXPECT_EQ(store.GetValue(deepest, "deepest"), "kept");

  // The store keeps working, and a change never makes a key deeper than the bound.
  ASSERT_EQ(store.SetValue("After", "Changed", "1"), S_OK);
  EXPECT_EQ(store.Dump().size(), entries.size() + 1);
  EXPECT_EQ(store.CreateKey(deepest + "\\k"), E_INVALIDARG);
  // The path is refused as a whole before anything is made, so not even its first key, n, exists
  // afterwards.
  EXPECT_EQ(store.SetValue(NestedPath("n", 100000), "", "x"), E_INVALIDARG);
  EXPECT_FALSE(store.KeyExists("n"));
}

// Each writer adds its own keys and its own values on one shared key.
bool AddWorkerEntries(const std::string& path, int worker, int count) {
  // Each writer has a store object of its own, so the writers have just the file in common.
  RegistryStore store(path);
  bool ok = true;
  for (int i = 0; i < count; ++i) {
    // Worker 2 at entry 7 gets 2_7, and so writes the key Workers\W2_7 and the value V2_7 on
    // Shared. No two writers use the same name.
    std::string suffix = std::to_string(worker) + "_" + std::to_string(i);
    // The loop goes on after a failure, and a single failed write is enough to make the result
    // false.
    ok &= store.SetValue("Workers\\W" + suffix, "", suffix) == S_OK;
    ok &= store.SetValue("Shared", "V" + suffix, suffix) == S_OK;
  }
  return ok;
}

void ExpectEveryWorkerEntry(const std::string& path, int workers, int count) {
  RegistryStore store(path);
  // With 6 workers of 25 entries, both lists must hold 150 names. A writer that overwrote
  // another's change would leave fewer, and the loop below then tells which ones are missing.
  EXPECT_EQ(store.SubKeys("Workers").size(), static_cast<size_t>(workers * count));
  EXPECT_EQ(store.ValueNames("Shared").size(), static_cast<size_t>(workers * count));
  for (int worker = 0; worker < workers; ++worker) {
    for (int i = 0; i < count; ++i) {
      std::string suffix = std::to_string(worker) + "_" + std::to_string(i);
      EXPECT_EQ(store.GetValue("Workers\\W" + suffix), suffix);
      EXPECT_EQ(store.GetValue("Shared", "V" + suffix), suffix);
    }
  }
}

constexpr int kWorkers = 6;
constexpr int kEntriesPerWorker = 25;

TEST_F(RegistryStoreTest, ConcurrentProcessesLoseNoChange) {
  const std::string path = PathIn("shared/registry");
  int gate[2];
  // The pipe is a starting gate. Nothing is written to it; the children block in read until every
  // copy of the write end is closed, and then all see the end of the file.
  ASSERT_EQ(pipe(gate), 0);
  std::vector<pid_t> children;
  for (int worker = 0; worker < kWorkers; ++worker) {
    pid_t pid = fork();
    if (pid < 0) {
      ADD_FAILURE() << "fork failed";
      // Leaves the loop without ending the test, so that the children already started are still
      // let go and waited for.
      break;
    }
    if (pid == 0) {
      // Each child inherits a copy of the write end. If it kept that open, its own read and those
      // of the others would not return.
      close(gate[1]);
      char byte;
      (void)!read(gate[0], &byte, 1);  // starts every writer at once
      // _exit ends the child without running destructors, exit handlers or the rest of the test,
      // which belong to the parent. The exit status carries the writer's result back.
      _exit(AddWorkerEntries(path, worker, kEntriesPerWorker) ? 0 : 1);
    }
    children.push_back(pid);
  }
  close(gate[0]);
  // Closing the parent's copy of the write end is what releases the waiting children, so it has to
  // come before the waits below.
  close(gate[1]);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer " << pid;
  }
  ExpectEveryWorkerEntry(path, kWorkers, kEntriesPerWorker);
  // No temporary file is left beside the registry.
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(PathIn("shared")))
    left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  // The lock file is expected to stay beside the registry after the last writer has finished.
  EXPECT_EQ(left, (Entries{"registry", "registry.lock"}));
}

TEST_F(RegistryStoreTest, ConcurrentThreadsLoseNoChange) {
  const std::string path = PathIn("registry");
  std::vector<std::thread> threads;
  // Chars rather than bools: vector<bool> packs its elements into shared words, so threads writing
  // neighbouring results would race.
  std::vector<char> results(kWorkers, 0);
  for (int worker = 0; worker < kWorkers; ++worker) {
    // worker is captured by value because the loop changes it while the threads run. Each thread
    // writes its own element, and results is read after the joins.
    threads.emplace_back(
        [&, worker] { results[worker] = AddWorkerEntries(path, worker, kEntriesPerWorker); });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(results, std::vector<char>(kWorkers, 1));
  ExpectEveryWorkerEntry(path, kWorkers, kEntriesPerWorker);
}

// Sets or unsets environment variables for one scope.
class ScopedEnvironment {
 public:
  void Set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    // The old value is copied into a string at once, since the memory getenv points to may change
    // when the variable is set. nullopt records that the variable was not set.
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnvironment() {
    // Undone last to first, so that a name set twice ends with its oldest value. For an unset name
    // given a and then b, this restores a and then unsets it.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        unsetenv(it->first.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(RegistryStoreDefaultPathTest, FollowsTheEnvironment) {
  struct Case {
    const char* registry;
    const char* dataHome;
    const char* home;
    std::string expected;
  };
  // The first column names the file itself, while the other two name folders to which the rest of
  // the path is added. An empty variable counts as unset: the second row falls to the data folder
  // and the fourth to the home folder.
  const std::vector<Case> cases = {
      {"/srv/agent/registry", "/data", "/home/agent", "/srv/agent/registry"},
      {"", "/data", "/home/agent", "/data/agentdesk/registry"},
      {nullptr, "/data", "/home/agent", "/data/agentdesk/registry"},
      {nullptr, "", "/home/agent", "/home/agent/.local/share/agentdesk/registry"},
      {nullptr, nullptr, "/home/agent", "/home/agent/.local/share/agentdesk/registry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // Created anew for each row, so the variables are restored before the next row sets its own.
    ScopedEnvironment environment;
    environment.Set("AGENTDESK_REGISTRY", c.registry);
    environment.Set("XDG_DATA_HOME", c.dataHome);
    environment.Set("HOME", c.home);
    EXPECT_EQ(RegistryStore::DefaultPath(), c.expected);
  }
}

}  // namespace
}  // namespace boundary
