#pragma once
// The hosting browser's own profile folder, never the user's everyday Chromium profile:
// $XDG_STATE_HOME/agentdesk/browser-profile (~/.local/state/agentdesk/browser-profile), or a
// temporary one that is removed when the browser is done with it.
#include <optional>
#include <string>

namespace agentdesk::browser {

class BrowserProfile {
 public:
  // The lasting profile, its folders created 0700 where missing and never followed through a link.
  // Held for one agentdesk at a time: another one gets an error.
  static std::optional<BrowserProfile> Lasting(std::string& error);
  // A fresh folder under $TMPDIR (or /tmp), removed with everything in it by the destructor.
  static std::optional<BrowserProfile> Temporary(std::string& error);

  BrowserProfile(BrowserProfile&& other) noexcept;
  BrowserProfile& operator=(BrowserProfile&&) = delete;
  ~BrowserProfile();

  const std::string& Folder() const { return folder_; }

 private:
  BrowserProfile(std::string folder, bool temporary, int lock = -1)
      : folder_(std::move(folder)), temporary_(temporary), lock_(lock) {}
  std::string folder_;
  bool temporary_;
  int lock_;  // the lasting profile's lock file, held while this lives
};

// Where the lasting profile lives: a base folder the user chose ($XDG_STATE_HOME, else $HOME) and
// the path below it.
struct ProfileLocation {
  std::string base;
  std::string below;
  std::string Folder() const { return base + "/" + below; }
};
ProfileLocation LastingProfileLocation();

// Creates `below` inside `base`, each missing part 0700. Every part of `below` must be a folder
// and no link (the base may be one); the last must belong to us and is narrowed to 0700. Returns
// the folder, or "" with `error`.
std::string MakePrivateFolder(const std::string& base, const std::string& below,
                              std::string& error);

}  // namespace agentdesk::browser
