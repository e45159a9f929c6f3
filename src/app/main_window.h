#pragma once
// The one top-level window: the remote chat application in a web view.
#include <memory>

#include "app/capture.h"
#include "framework/app.h"

namespace velmora::app {

class UserSettings;

// Creates the window labelled "main", hidden when `hidden` is set, loading the start URL.
// Camera and microphone go to the app origin's top document only (decide_capture); while
// they are in use the window title says so, and `capture` (when given) hears it too.
// The zoom level is the user's `settings` (when given), and the zoom keys change it there.
// Main thread. Throws std::runtime_error with the toolkit's message on failure.
std::shared_ptr<platform::Window> create_main_window(
    framework::App& app, bool hidden, std::shared_ptr<CaptureIndicator> capture = nullptr,
    std::shared_ptr<UserSettings> settings = nullptr);

}  // namespace velmora::app
