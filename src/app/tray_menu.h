#pragma once
// The tray icon and its menu: open the window, switch starting at login, quit.
#include <functional>
#include <memory>
#include <string>

#include "app/capture.h"
#include "config/profile.h"
#include "framework/app.h"
#include "services/badge/unread_badge.h"

namespace velmora::services::autostart {
class AutostartService;
}

namespace velmora::app {

class UserSettings;

inline constexpr const char* kTrayId = "tray";
inline constexpr const char* kOpenItem = "open";
inline constexpr const char* kLoginItem = "login";
inline constexpr const char* kQuitItem = "quit";

// The item's id on the bus. Hosts keep what the user chose for an item (shown, hidden, its
// place) under this id, so each profile's item has its own: "tray", or "tray_profile_NAME".
std::string tray_item_id(const config::Profile& profile);

// The tray picture while the page shows an unread badge (visible).
platform::RgbaImage badged_tray_icon(const services::badge::UnreadBadge& badge);

// A change to the login registration; returns the mark to show when the registration cannot
// be read back afterwards.
using LoginChange = std::function<bool(const services::autostart::AutostartService&)>;

// Builds the icon and menu once; the icon lives until exit. Main thread. An error of the tray
// layer is returned and ends the setup hook.
// The "Start at login" mark opens on the current registration. Changes to it (the menu item,
// and `first_change`, queued before any click) write on a worker, one at a time, each from the
// state the one before left; the mark then follows what the file system reports. Changes not
// made by exit are made during the exit clean-up.
// The picture and hover text show the unread badge and, from `capture` when given, the
// camera and microphone in use. `settings` (when given) are the user's settings, the same
// object the main window has, for entries that remember a choice.
Status create_tray(framework::App& app, LoginChange first_change = nullptr,
                   std::shared_ptr<CaptureIndicator> capture = nullptr,
                   std::shared_ptr<UserSettings> settings = nullptr);

}  // namespace velmora::app
