#pragma once
// Assembles Velmora from its services, set-up hook and configuration, and runs it.
#include <memory>

#include "platform/platform.h"

namespace velmora::app {

// Does not return while the application runs; the result is the loop's exit code.
int run_velmora(std::unique_ptr<platform::Platform> platform, int argc, char** argv);

}  // namespace velmora::app
