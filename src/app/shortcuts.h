#pragma once
// The main window's keys (Ctrl+Q quits, Ctrl+W hides, Ctrl+R and F5 reload, F11 full screen, zoom
// with Ctrl+plus, Ctrl+minus, Ctrl+0 and Ctrl+wheel); the zoom level is kept in the user's
// settings.
#include <memory>
#include <optional>
#include <string>

#include "framework/app.h"
#include "platform/window.h"

namespace velmora::app {

enum class Shortcut { quit, hide_window, reload, toggle_fullscreen, zoom_in, zoom_out, zoom_reset };

// What a key press means to the program; nullopt leaves it to the page.
std::optional<Shortcut> shortcut_for(const platform::KeyInput& key);

// The zoom levels the keys step through, 30 % to 300 %, as browsers have them.
inline constexpr double kZoomLevels[] = {0.3, 0.5,  0.67, 0.8, 0.9, 1.0, 1.1,
                                         1.2, 1.33, 1.5,  1.7, 2.0, 2.4, 3.0};
// The next level above or below `level` (which need not be one of the steps); the ends stay.
double zoom_in(double level);
double zoom_out(double level);
// A level read from a file: inside the range, else 1.0.
double valid_zoom(double level);

class UserSettings;

// The handler the main window reports its keys to. `settings` may be null (no file).
platform::KeyHandler main_window_keys(framework::App& app, std::shared_ptr<UserSettings> settings);

}  // namespace velmora::app
