#pragma once
// The main window's lifecycle: closing only hides it, and every way back shows the same
// window again.
#include <string>

#include "framework/app.h"

namespace velmora::app {

inline constexpr const char* kMainWindowLabel = "main";

// Unminimize, show, focus, in that order. Any thread: off the main thread the steps are
// queued to the main loop as one task. Without a main window yet, the steps wait for it.
// `activation_token` is the token the request came with (a second launch, the tray host,
// the notification server); the focus step uses it, and without one does what the desktop
// allows. Never logged.
void bring_main_window_forward(framework::App& app, std::string activation_token = {});

// A later launch's handoff: brings the window forward (at once, or once it exists) and
// returns true, or returns false when the program is ending and will not act on it.
// Waits for the main loop; off the main thread only (the handoff listener's thread).
bool take_handoff(framework::App& app, std::string activation_token);

// SIGTERM, SIGINT and SIGHUP end the program the way Quit does: the loop ends with 0 and
// the exit clean-up runs (window state saved, instance socket removed). Main thread.
void end_on_exit_signals(framework::App& app);

// Keeps the window alive on a close request and hides it instead.
void attach_close_to_hide(platform::Window& window);

}  // namespace velmora::app
