#pragma once
// The configuration files: /etc/agentdesk/agentdesk.conf, then the user's
// $XDG_CONFIG_HOME/agentdesk/agentdesk.conf (~/.config/agentdesk/agentdesk.conf). One
// "key = value" a line; a line whose first character that is not blank is '#' is a comment. Every
// key stands for an environment variable (start_url for AGENTDESK_START_URL): the user's file wins
// over the system's and the environment over both, so the files only fill in what is not set.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace agentdesk::browser {

constexpr const char* kSystemConfigurationFile = "/etc/agentdesk/agentdesk.conf";

// Variable name -> value.
using Settings = std::map<std::string, std::string>;

// The files' settings, later files winning key by key. A file that does not exist is skipped; a
// malformed one gives nullopt and `error` as "FILE:LINE: what is wrong" (or "FILE: ...").
std::optional<Settings> ReadConfiguration(const std::vector<std::string>& files,
                                          std::string& error);

// One file's text, named `name` in errors: its settings go into `settings`, over any there.
// False with `error` as "NAME:LINE: what is wrong".
bool ParseConfiguration(const std::string& name, std::string_view text, Settings& settings,
                        std::string& error);

// The system's file, then the user's.
std::vector<std::string> ConfigurationFiles();

// Reads ConfigurationFiles() and sets every variable the environment does not hold yet.
bool ApplyConfiguration(std::string& error);

// Origins separated by commas or blanks, each normalized ("HTTP://X:80" gives "http://x");
// nullopt with `error` naming the first that is not an origin.
std::optional<std::vector<std::string>> ParseOriginList(std::string_view text, std::string& error);

}  // namespace agentdesk::browser
