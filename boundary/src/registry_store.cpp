// The registry file is text in the manner of a .reg export, one entry a line:
//
//   ; agentdesk registry
//   [CLSID]
//   [CLSID\{54FD628A-B05F-41B8-A1F8-4F558DD8BA48}]
//   @="Agent Control"
//   [CLSID\{54FD628A-B05F-41B8-A1F8-4F558DD8BA48}\InprocServer32]
//   @="/opt/agentdesk/modules/libagent_control.so"
//   "ThreadingModel"="Apartment"
//   [CLSID\{54FD628A-B05F-41B8-A1F8-4F558DD8BA48}\Programmable]
//
// - "[path]" opens a key. Every key gets a header, parents before children and siblings in the
//   order of their first writing, so an empty key is a header with nothing under it. In the path
//   '\' separates names; a byte of a name that would break the line ('%', ']', bytes below 0x20
//   and 0x7F) is written %HH.
// - '@="value"' is the key's default value and '"name"="value"' a named one. Inside quotes \\, \",
//   \n, \r and \t stand for their bytes and \xHH for any other byte below 0x20 or 0x7F; every other
//   byte (UTF-8, GBK or anything else) is written as it is.
// - Leading blanks, blanks around '=' and at the end of a line, and a '\r' before the line end are
//   allowed. Any line that does not parse, such as a "; comment", is skipped; values after a header
//   that does not parse are skipped with it, so a truncated or damaged file reads as the part of
//   it that is intact. Names compare with ASCII letters folded to lower case.
//
// - A header of more than RegistryStore::kMaxKeyDepth names does not parse either. A file larger
//   than kMaxFileSize, a link, or anything but a regular file is not read at all.
//
// Each change is a read-modify-write under an exclusive flock on "<path>.lock", ending in a rename
// of "<path>.tmp.<pid>" over the file, so readers need no lock and never see half a file. New files
// and folders are for the user alone (0600, 0700) and are never opened through a link; a rewrite
// keeps the mode and owner the file had.
#include "boundary/registration/registry_store.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <unordered_map>
#include <utility>

#include "boundary/files/private_files.h"

namespace boundary {
namespace {

constexpr std::string_view kFileHeader = "; agentdesk registry\n";
// Far above what registrations write; a larger file is damaged or hostile.
constexpr off_t kMaxFileSize = off_t{16} << 20;
constexpr char kHexDigits[] = "0123456789ABCDEF";

char FoldCase(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string Folded(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) c = FoldCase(c);
  return folded;
}

bool EqualFolded(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return FoldCase(x) == FoldCase(y);
         });
}

// Bytes compare unsigned so that non-ASCII names sort after ASCII ones on every platform.
bool LessFolded(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(FoldCase(x)) < static_cast<unsigned char>(FoldCase(y));
  });
}

struct Node {
  std::string name;
  std::vector<std::pair<std::string, std::string>> values;
  std::vector<std::unique_ptr<Node>> children;
  std::unordered_map<std::string, Node*> childIndex;  // by folded name

  Node* Child(std::string_view childName) const {
    auto found = childIndex.find(Folded(childName));
    return found == childIndex.end() ? nullptr : found->second;
  }

  Node* AddChild(std::string_view childName) {
    if (Node* existing = Child(childName)) return existing;
    auto child = std::make_unique<Node>();
    child->name = std::string(childName);
    Node* added = child.get();
    childIndex.emplace(Folded(childName), added);
    children.push_back(std::move(child));
    return added;
  }

  void RemoveChild(const Node* child) {
    childIndex.erase(Folded(child->name));
    std::erase_if(children, [child](const std::unique_ptr<Node>& c) { return c.get() == child; });
  }

  std::string* Value(std::string_view valueName) {
    for (auto& [n, v] : values)
      if (EqualFolded(n, valueName)) return &v;
    return nullptr;
  }
};

// Splits a key path into its names; nullopt when a name is empty or there are more than
// kMaxKeyDepth. The bound keeps the tree's recursive walks (writing, listing, destroying) shallow.
std::optional<std::vector<std::string_view>> SplitPath(std::string_view path) {
  std::vector<std::string_view> names;
  size_t start = 0;
  while (true) {
    if (names.size() == RegistryStore::kMaxKeyDepth) return std::nullopt;
    size_t end = path.find('\\', start);
    std::string_view name = path.substr(start, end == std::string_view::npos ? end : end - start);
    if (name.empty()) return std::nullopt;
    names.push_back(name);
    if (end == std::string_view::npos) return names;
    start = end + 1;
  }
}

Node* FindKey(Node& root, const std::vector<std::string_view>& names) {
  Node* node = &root;
  for (std::string_view name : names)
    if (!(node = node->Child(name))) return nullptr;
  return node;
}

Node* FindKey(Node& root, std::string_view path) {
  std::optional<std::vector<std::string_view>> names = SplitPath(path);
  return names ? FindKey(root, *names) : nullptr;
}

// Creates what is missing; `created` tells whether anything was.
Node* MakeKey(Node& root, const std::vector<std::string_view>& names, bool* created) {
  Node* node = &root;
  for (std::string_view name : names) {
    Node* next = node->Child(name);
    if (!next) {
      next = node->AddChild(name);
      *created = true;
    }
    node = next;
  }
  return node;
}

// ---- Text form ----

bool NeedsKeyEscape(unsigned char c) {
  return c < 0x20 || c == 0x7F || c == '%' || c == ']';
}

void AppendHex(std::string& out, unsigned char c) {
  out += kHexDigits[c >> 4];
  out += kHexDigits[c & 0xF];
}

void AppendKeyName(std::string& out, std::string_view name) {
  for (char c : name) {
    auto byte = static_cast<unsigned char>(c);
    if (NeedsKeyEscape(byte)) {
      out += '%';
      AppendHex(out, byte);
    } else {
      out += c;
    }
  }
}

void AppendQuoted(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          out += "\\x";
          AppendHex(out, byte);
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

void AppendNode(std::string& out, const Node& node, std::string& path) {
  size_t pathSize = path.size();
  if (!path.empty()) path += '\\';
  AppendKeyName(path, node.name);
  out += '[';
  out += path;
  out += "]\n";
  for (const auto& [name, value] : node.values) {
    if (name.empty()) {
      out += '@';
    } else {
      AppendQuoted(out, name);
    }
    out += '=';
    AppendQuoted(out, value);
    out += '\n';
  }
  for (const auto& child : node.children) AppendNode(out, *child, path);
  path.resize(pathSize);
}

std::string Serialize(const Node& root) {
  std::string out(kFileHeader);
  std::string path;
  for (const auto& child : root.children) AppendNode(out, *child, path);
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads two hex digits at text[pos]; -1 when they are not there.
int HexByte(std::string_view text, size_t pos) {
  if (pos + 1 >= text.size()) return -1;
  int high = HexValue(text[pos]);
  int low = HexValue(text[pos + 1]);
  return (high < 0 || low < 0) ? -1 : high * 16 + low;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

void SkipBlanks(std::string_view text, size_t* pos) {
  while (*pos < text.size() && IsBlank(text[*pos])) ++*pos;
}

std::optional<std::string> UnescapeKeyName(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] != '%') {
      out += name[i];
      continue;
    }
    int byte = HexByte(name, i + 1);
    if (byte < 0) return std::nullopt;
    out += static_cast<char>(byte);
    i += 2;
  }
  return out;
}

// A header's content (between the brackets) as key names; nullopt when it is not one.
std::optional<std::vector<std::string>> ParseHeader(std::string_view content) {
  std::optional<std::vector<std::string_view>> escaped = SplitPath(content);
  if (!escaped) return std::nullopt;
  std::vector<std::string> names;
  for (std::string_view name : *escaped) {
    std::optional<std::string> unescaped = UnescapeKeyName(name);
    if (!unescaped) return std::nullopt;
    names.push_back(std::move(*unescaped));
  }
  return names;
}

// Reads a quoted string starting at text[*pos] == '"' and moves *pos past its closing quote.
std::optional<std::string> ParseQuoted(std::string_view text, size_t* pos) {
  if (*pos >= text.size() || text[*pos] != '"') return std::nullopt;
  std::string out;
  for (size_t i = *pos + 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      *pos = i + 1;
      return out;
    }
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i >= text.size()) return std::nullopt;
    switch (text[i]) {
      case '\\': out += '\\'; break;
      case '"': out += '"'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'x': {
        int byte = HexByte(text, i + 1);
        if (byte < 0) return std::nullopt;
        out += static_cast<char>(byte);
        i += 2;
        break;
      }
      default: return std::nullopt;
    }
  }
  return std::nullopt;  // no closing quote: the line was cut short
}

// A value line as (name, value); nullopt when it is not one.
std::optional<std::pair<std::string, std::string>> ParseValueLine(std::string_view line) {
  size_t pos = 0;
  std::string name;
  if (line.starts_with('@')) {
    pos = 1;
  } else {
    std::optional<std::string> quoted = ParseQuoted(line, &pos);
    if (!quoted) return std::nullopt;
    name = std::move(*quoted);
  }
  SkipBlanks(line, &pos);
  if (pos >= line.size() || line[pos] != '=') return std::nullopt;
  ++pos;
  SkipBlanks(line, &pos);
  std::optional<std::string> value = ParseQuoted(line, &pos);
  if (!value || pos != line.size()) return std::nullopt;
  return std::pair{std::move(name), std::move(*value)};
}

void Parse(std::string_view text, Node& root) {
  Node* current = nullptr;  // null after a header that did not parse, so its values are dropped
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = TrimBlanks(line);
    if (line.starts_with('[')) {
      current = nullptr;
      if (!line.ends_with(']')) continue;
      std::optional<std::vector<std::string>> names = ParseHeader(line.substr(1, line.size() - 2));
      if (!names) continue;
      std::vector<std::string_view> views(names->begin(), names->end());
      bool created = false;
      current = MakeKey(root, views, &created);
      continue;
    }
    if (!current) continue;
    std::optional<std::pair<std::string, std::string>> entry = ParseValueLine(line);
    if (!entry) continue;
    if (std::string* existing = current->Value(entry->first)) {
      *existing = std::move(entry->second);
    } else {
      current->values.push_back(std::move(*entry));
    }
  }
}

// ---- Files ----

HRESULT FromErrno(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS: return E_ACCESSDENIED;
    case ENOMEM: return E_OUTOFMEMORY;
    default: return E_FAIL;
  }
}

// What a read found of the file itself.
struct FileFacts {
  bool exists = false;
  mode_t mode = 0;  // permission bits
  uid_t owner = 0;
  gid_t group = 0;
};

void SetError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

// Reads the tree at `path`; a missing file is an empty tree. On failure `root` is left empty and
// `error` names the store and the cause.
HRESULT Load(const std::string& path, Node& root, FileFacts* facts = nullptr,
             std::string* error = nullptr) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.Get() < 0) {
    int cause = errno;
    if (cause == ENOENT) return S_OK;
    SetError(error, cause == ELOOP
                        ? "the registry store " + path + " is a link"
                        : "cannot read the registry store " + path + ": " + std::strerror(cause));
    return FromErrno(cause);
  }
  struct stat info {};
  if (::fstat(file.Get(), &info) != 0) {
    SetError(error, "cannot read the registry store " + path + ": " + std::strerror(errno));
    return FromErrno(errno);
  }
  if (!S_ISREG(info.st_mode)) {
    SetError(error, "the registry store " + path + " is not a regular file");
    return E_FAIL;
  }
  if (info.st_size > kMaxFileSize) {
    SetError(error, "the registry store " + path + " is larger than 16 MiB");
    return E_FAIL;
  }
  if (facts) *facts = {true, info.st_mode & 07777, info.st_uid, info.st_gid};
  std::string text;
  char buffer[16384];
  while (true) {
    ssize_t count = ::read(file.Get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      SetError(error, "cannot read the registry store " + path + ": " + std::strerror(errno));
      return FromErrno(errno);
    }
    if (count == 0) break;
    // The file may have grown since it was looked at.
    if (text.size() + static_cast<size_t>(count) > static_cast<size_t>(kMaxFileSize)) {
      SetError(error, "the registry store " + path + " is larger than 16 MiB");
      return E_FAIL;
    }
    text.append(buffer, static_cast<size_t>(count));
  }
  Parse(text, root);
  return S_OK;
}

HRESULT WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t count = ::write(fd, data.data(), data.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return FromErrno(errno);
    data.remove_prefix(static_cast<size_t>(count));
  }
  return S_OK;
}

int CreateTemporary(const std::string& temporary) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(temporary.c_str(), kFlags, 0600);
  // Left by a process of the same number that died half way (or planted): never written through.
  if (fd < 0 && errno == EEXIST && ::unlink(temporary.c_str()) == 0)
    fd = ::open(temporary.c_str(), kFlags, 0600);
  return fd;
}

// Replaces the file in one step: readers see the old tree or the new one, never a part. The new
// file takes the mode and owner of the one it replaces.
HRESULT Save(const std::string& path, const Node& root, const FileFacts& replaced) {
  std::string text = Serialize(root);
  std::string temporary = path + ".tmp." + std::to_string(::getpid());
  FileDescriptor file(CreateTemporary(temporary));
  if (file.Get() < 0) return FromErrno(errno);
  HRESULT hr = S_OK;
  if (replaced.exists) {
    // Only root can give a file away; anyone may keep their own group.
    if (replaced.owner != ::geteuid() || replaced.group != ::getegid())
      (void)!::fchown(file.Get(), replaced.owner, replaced.group);
    if (::fchmod(file.Get(), replaced.mode) != 0) hr = FromErrno(errno);
  }
  if (Succeeded(hr)) hr = WriteAll(file.Get(), text);
  if (Succeeded(hr) && file.Close() != 0) hr = FromErrno(errno);
  if (Succeeded(hr) && ::rename(temporary.c_str(), path.c_str()) != 0) hr = FromErrno(errno);
  if (Failed(hr)) ::unlink(temporary.c_str());
  return hr;
}

// Holds an exclusive flock on a file beside the registry. The registry file itself cannot carry
// the lock, as each change replaces it with a new inode.
class WriteLock {
 public:
  HRESULT Acquire(const std::string& path) {
    std::string parent = std::filesystem::path(path).parent_path().string();
    if (!parent.empty()) {
      if (int error = CreatePrivateFolders(parent)) return FromErrno(error);
    }
    std::string lockPath = path + ".lock";
    fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd_ < 0) return FromErrno(errno);
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) return FromErrno(errno);
    }
    return S_OK;
  }
  ~WriteLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }

 private:
  int fd_ = -1;
};

// What a change did to the tree: its result, and whether the file must be written.
struct Outcome {
  HRESULT hr;
  bool changed;
};

template <typename Change>
HRESULT Modify(const std::string& path, Change change) {
  try {
    // A change that would leave the tree as it is needs no lock, folder or write; this lets a
    // read-only registry answer CreateKey for keys it has, and DeleteKey for keys it lacks.
    {
      Node current;
      if (Succeeded(Load(path, current))) {
        Outcome outcome = change(current);
        if (!outcome.changed) return outcome.hr;
      }
    }
    WriteLock lock;
    HRESULT hr = lock.Acquire(path);
    if (Failed(hr)) return hr;
    Node root;
    FileFacts replaced;
    // A file that exists but cannot be read must not be replaced by a tree without its contents.
    hr = Load(path, root, &replaced);
    if (Failed(hr)) return hr;
    Outcome outcome = change(root);
    if (Failed(outcome.hr) || !outcome.changed) return outcome.hr;
    hr = Save(path, root, replaced);
    return Failed(hr) ? hr : outcome.hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

// Runs a query on a fresh read of the file; an unreadable file reads as an empty tree.
template <typename Result, typename Query>
Result Read(const std::string& path, Query query) {
  try {
    Node root;
    if (Failed(Load(path, root))) return Result{};
    return query(root);
  } catch (...) {
    return Result{};
  }
}

void DumpNode(const Node& node, std::string& path, std::vector<std::string>& out) {
  size_t pathSize = path.size();
  if (!path.empty()) path += '\\';
  path += node.name;
  out.push_back(path);
  for (const auto& [name, value] : node.values) out.push_back(path + "\t[" + name + "]=" + value);
  for (const auto& child : node.children) DumpNode(*child, path, out);
  path.resize(pathSize);
}

std::optional<std::string> ReadValue(const std::string& path, std::string_view key,
                                     std::string_view name) {
  return Read<std::optional<std::string>>(path, [&](Node& root) -> std::optional<std::string> {
    Node* node = FindKey(root, key);
    std::string* value = node ? node->Value(name) : nullptr;
    if (!value) return std::nullopt;
    return std::move(*value);
  });
}

HRESULT LookUpIn(const std::string& path, std::string_view key, std::string_view name,
                 std::optional<std::string>* value, std::string* error) {
  try {
    value->reset();
    Node root;
    FileFacts facts;
    HRESULT hr = Load(path, root, &facts, error);
    if (Failed(hr)) return hr;
    if (facts.exists && (facts.mode & (S_IWGRP | S_IWOTH))) {
      char mode[16];
      std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(facts.mode));
      SetError(error, "the registry store " + path + " is writable by group or others (mode " +
                          mode + "); it is not trusted to name modules");
      return E_ACCESSDENIED;
    }
    Node* node = FindKey(root, key);
    if (std::string* found = node ? node->Value(name) : nullptr) *value = std::move(*found);
    return S_OK;
  } catch (const std::bad_alloc&) {
    SetError(error, "out of memory reading the registry store " + path);
    return E_OUTOFMEMORY;
  } catch (...) {
    SetError(error, "cannot read the registry store " + path);
    return E_FAIL;
  }
}

}  // namespace

RegistryStore::RegistryStore(std::string path) : path_(std::move(path)) {}

RegistryStore::RegistryStore(std::string path, std::string fallback)
    : path_(std::move(path)), fallback_(std::move(fallback)) {}

std::string RegistryStore::DefaultPath() {
  const char* explicitPath = std::getenv("AGENTDESK_REGISTRY");
  if (explicitPath && *explicitPath) return explicitPath;
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  if (dataHome && *dataHome) return std::string(dataHome) + "/agentdesk/registry";
  std::string home;
  if (const char* homeVariable = std::getenv("HOME"); homeVariable && *homeVariable) {
    home = homeVariable;
  } else {
    passwd entry{};
    passwd* user = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &user) == 0 && user &&
        user->pw_dir)
      home = user->pw_dir;
  }
  return home + "/.local/share/agentdesk/registry";
}

HRESULT RegistryStore::CreateKey(std::string_view key) {
  std::optional<std::vector<std::string_view>> names = SplitPath(key);
  if (!names) return E_INVALIDARG;
  return Modify(path_, [&](Node& root) {
    bool created = false;
    MakeKey(root, *names, &created);
    return Outcome{S_OK, created};
  });
}

HRESULT RegistryStore::SetValue(std::string_view key, std::string_view name,
                                std::string_view value) {
  std::optional<std::vector<std::string_view>> names = SplitPath(key);
  if (!names) return E_INVALIDARG;
  return Modify(path_, [&](Node& root) {
    bool created = false;
    Node* node = MakeKey(root, *names, &created);
    if (std::string* existing = node->Value(name)) {
      if (*existing == value) return Outcome{S_OK, created};
      *existing = std::string(value);
    } else {
      node->values.emplace_back(std::string(name), std::string(value));
    }
    return Outcome{S_OK, true};
  });
}

std::optional<std::string> RegistryStore::GetValue(std::string_view key,
                                                   std::string_view name) const {
  std::optional<std::string> value = ReadValue(path_, key, name);
  if (!value && !fallback_.empty()) value = ReadValue(fallback_, key, name);
  return value;
}

HRESULT RegistryStore::LookUp(std::string_view key, std::string_view name,
                              std::optional<std::string>* value, std::string* error) const {
  HRESULT hr = LookUpIn(path_, key, name, value, error);
  if (Succeeded(hr) && !*value && !fallback_.empty())
    hr = LookUpIn(fallback_, key, name, value, error);
  return hr;
}

bool RegistryStore::KeyExists(std::string_view key) const {
  auto exists = [&](Node& root) { return FindKey(root, key) != nullptr; };
  return Read<bool>(path_, exists) || (!fallback_.empty() && Read<bool>(fallback_, exists));
}

std::vector<std::string> RegistryStore::SubKeys(std::string_view key) const {
  return Read<std::vector<std::string>>(path_, [&](Node& root) {
    std::vector<std::string> names;
    if (Node* node = FindKey(root, key))
      for (const auto& child : node->children) names.push_back(child->name);
    return names;
  });
}

std::vector<std::string> RegistryStore::ValueNames(std::string_view key) const {
  return Read<std::vector<std::string>>(path_, [&](Node& root) {
    std::vector<std::string> names;
    if (Node* node = FindKey(root, key))
      for (const auto& entry : node->values) names.push_back(entry.first);
    return names;
  });
}

HRESULT RegistryStore::DeleteKey(std::string_view key) {
  std::optional<std::vector<std::string_view>> names = SplitPath(key);
  if (!names) return E_INVALIDARG;
  return Modify(path_, [&](Node& root) {
    std::vector<std::string_view> parentNames(names->begin(), names->end() - 1);
    Node* parent = FindKey(root, parentNames);
    Node* node = parent ? parent->Child(names->back()) : nullptr;
    if (!node) return Outcome{S_FALSE, false};
    parent->RemoveChild(node);
    return Outcome{S_OK, true};
  });
}

HRESULT RegistryStore::DeleteValue(std::string_view key, std::string_view name) {
  std::optional<std::vector<std::string_view>> names = SplitPath(key);
  if (!names) return E_INVALIDARG;
  return Modify(path_, [&](Node& root) {
    Node* node = FindKey(root, *names);
    if (!node) return Outcome{S_FALSE, false};
    size_t before = node->values.size();
    std::erase_if(node->values, [&](const auto& entry) { return EqualFolded(entry.first, name); });
    bool removed = node->values.size() != before;
    return Outcome{removed ? S_OK : S_FALSE, removed};
  });
}

std::vector<std::string> RegistryStore::Dump() const {
  return Read<std::vector<std::string>>(path_, [](Node& root) {
    std::vector<std::string> entries;
    std::string path;
    for (const auto& child : root.children) DumpNode(*child, path, entries);
    std::sort(entries.begin(), entries.end(), [](const std::string& a, const std::string& b) {
      if (LessFolded(a, b)) return true;
      if (LessFolded(b, a)) return false;
      return a < b;
    });
    return entries;
  });
}

}  // namespace boundary
