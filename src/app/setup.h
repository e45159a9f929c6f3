#pragma once
#include "framework/app.h"

namespace velmora::app {

// The one-time set-up when the loop is ready: hidden-start test, the user's settings, main
// window with its close-to-hide listener, first-launch default, tray.
Status setup(framework::App& app);

}  // namespace velmora::app
