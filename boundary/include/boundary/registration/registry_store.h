#pragma once
// The registry: a small per-user tree of keys and string values kept in one file.
//
// Key paths use '\\' between names ("CLSID\\{...}\\InprocServer32"); names compare without regard
// to case and keep the case they were written with. A value name of "" is the key's default value.
// Every change is written to the file at once (atomically, under an advisory lock), so separate
// processes and module copies that open the same file see each other's changes. The file is
// created 0600 in folders created 0700; a rewrite keeps its mode. A link at its path is neither
// read nor written.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "boundary/values/hresult.h"

namespace boundary {

class RegistryStore {
 public:
  // The most names a key path has; a deeper key is refused (E_INVALIDARG) and does not parse.
  static constexpr size_t kMaxKeyDepth = 512;

  // The store at `path`; the file need not exist yet (it is created on the first change).
  explicit RegistryStore(std::string path);
  // The store at `path` read through to the store at `fallback` ("" for none), as a user's own
  // classes stand before the system's: a value (LookUp, GetValue) or key (KeyExists) missing here
  // is looked up there. Changes, SubKeys, ValueNames and Dump are this store's alone.
  RegistryStore(std::string path, std::string fallback);

  // The store that AGENTDESK_REGISTRY names, else $XDG_DATA_HOME/agentdesk/registry (or
  // ~/.local/share/agentdesk/registry).
  static std::string DefaultPath();

  const std::string& Path() const { return path_; }
  const std::string& FallbackPath() const { return fallback_; }

  // Creates the key and its parents when missing.
  HRESULT CreateKey(std::string_view key);
  HRESULT SetValue(std::string_view key, std::string_view name, std::string_view value);
  std::optional<std::string> GetValue(std::string_view key, std::string_view name = "") const;
  // GetValue for choosing which code to load: a failure, with `error` naming the store and the
  // cause, when the file cannot be read (a link, not a regular file, too large, an errno such as
  // EMFILE) or when group or others may write it. A missing file or value is S_OK and nullopt.
  // A failure here is not passed over for the fallback.
  HRESULT LookUp(std::string_view key, std::string_view name, std::optional<std::string>* value,
                 std::string* error) const;
  bool KeyExists(std::string_view key) const;
  // Direct sub-key names and value names of a key, in the order of their first writing.
  std::vector<std::string> SubKeys(std::string_view key) const;
  std::vector<std::string> ValueNames(std::string_view key) const;
  // Removes the key with everything below it; S_FALSE when it did not exist.
  HRESULT DeleteKey(std::string_view key);
  HRESULT DeleteValue(std::string_view key, std::string_view name);

  // Every key (full path) and value, sorted without regard to case: for tests and `agentdesk`
  // listings. Each entry is "key" for a key or "key\t[name]=value" for a value.
  std::vector<std::string> Dump() const;

 private:
  std::string path_;
  std::string fallback_;
};

}  // namespace boundary
