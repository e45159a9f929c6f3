#pragma once
// The tray icon and its menu: open the window, switch starting at login, quit.
#include "framework/app.h"
#include "services/badge/unread_badge.h"

namespace velmora::app {

inline constexpr const char* kTrayId = "tray";
inline constexpr const char* kOpenItem = "open";
inline constexpr const char* kLoginItem = "login";
inline constexpr const char* kQuitItem = "quit";

// The tray picture while the page shows an unread badge (visible).
platform::RgbaImage badged_tray_icon(const services::badge::UnreadBadge& badge);

// Builds the icon and menu once, after the first-launch default so the "Start at login"
// mark already reflects it. The icon lives until exit. Main thread. An error of the tray
// layer is returned and ends the setup hook.
Status create_tray(framework::App& app);

}  // namespace velmora::app
