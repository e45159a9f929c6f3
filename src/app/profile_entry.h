#pragma once
// A profile's own application entry, so that menus can start it and docks group its
// windows under it (by desktop-file id on Wayland, by window class on X11) and show its
// unread count there. The default profile's entry is the installed one; nothing is written
// for it.
#include <optional>
#include <string>

#include "config/app_config.h"

namespace velmora::app {

// $XDG_DATA_HOME/applications/<profile id>.desktop; nullopt for the default profile or
// without a home.
std::optional<std::string> profile_entry_path(const config::AppConfig& config);

// The entry's text for the running executable `program`.
std::string profile_entry_text(const config::AppConfig& config, const std::string& program);

// Writes the entry when it is missing or says something else (the program moved, another
// language). Writes with fsync: call it on a worker. Errors are dropped: the profile runs
// all the same, only without its own dock entry.
void write_profile_entry(const config::AppConfig& config);

}  // namespace velmora::app
