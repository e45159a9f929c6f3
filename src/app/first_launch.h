#pragma once
// The first-launch default: on a user's first start, register to start at login once and
// leave a marker so the user's later choice stands. Writes with fsync: call it on a worker.
#include <string>

#include "framework/app.h"

namespace velmora::services::autostart {
class AutostartService;
}

namespace velmora::app {

inline constexpr const char* kFirstLaunchMarker = ".launched";

// Never fails: every error is dropped and the start goes on. `autostart` may be null (nothing
// registers). Any thread.
void apply_first_launch_default(const std::string& identifier,
                                const services::autostart::AutostartService* autostart);

}  // namespace velmora::app
