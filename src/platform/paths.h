#pragma once
// Where the program keeps its files: the XDG base directories on Linux. Portable POSIX code.
#include <optional>
#include <string>

namespace velmora::platform::paths {

// HOME when set and not empty, else the home directory of the user database's entry for
// the current user id.
std::optional<std::string> home_dir();

// An XDG base directory: the variable when it is set and absolute, else HOME + fallback
// (e.g. ".local/share").
std::optional<std::string> xdg_dir(const char* variable, const char* fallback_under_home);

// The per-user application data directory: $XDG_DATA_HOME/<identifier>.
std::optional<std::string> app_data_dir(const std::string& identifier);
// The per-user cache directory: $XDG_CACHE_HOME/<identifier>.
std::optional<std::string> app_cache_dir(const std::string& identifier);
// $XDG_CONFIG_HOME/autostart.
std::optional<std::string> autostart_dir();
// $XDG_RUNTIME_DIR when set and absolute.
std::optional<std::string> runtime_dir();

}  // namespace velmora::platform::paths
