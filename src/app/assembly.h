#pragma once
// Assembles Velmora from its services, set-up hook and configuration, and runs it.
#include <memory>
#include <optional>

#include "config/profile.h"
#include "platform/platform.h"
#include "services/single_instance/launch_check.h"

namespace velmora::app {

// Does not return while the application runs; the result is the loop's exit code.
// `launch_check` is the single-instance check when this process's launcher made it already;
// without it the single-instance service makes it. `profile` is the one the launcher chose.
int run_velmora(std::unique_ptr<platform::Platform> platform, int argc, char** argv,
                std::optional<services::single_instance::LaunchCheck> launch_check = {},
                const config::Profile& profile = {});

}  // namespace velmora::app
