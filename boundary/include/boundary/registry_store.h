#pragma once
// The registry: a small per-user tree of keys and string values kept in one file.
//
// Key paths use '\\' between names ("CLSID\\{...}\\InprocServer32"); names compare without regard
// to case and keep the case they were written with. A value name of "" is the key's default value.
// Every change is written to the file at once (atomically, under an advisory lock), so separate
// processes and module copies that open the same file see each other's changes.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "boundary/hresult.h"

namespace boundary {

class RegistryStore {
 public:
  // The store at `path`; the file need not exist yet (it is created on the first change).
  explicit RegistryStore(std::string path);

  // The store that AGENTDESK_REGISTRY names, else $XDG_DATA_HOME/agentdesk/registry (or
  // ~/.local/share/agentdesk/registry).
  static std::string DefaultPath();

  const std::string& Path() const { return path_; }

  // Creates the key and its parents when missing.
  HRESULT CreateKey(std::string_view key);
  HRESULT SetValue(std::string_view key, std::string_view name, std::string_view value);
  std::optional<std::string> GetValue(std::string_view key, std::string_view name = "") const;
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
};

}  // namespace boundary
