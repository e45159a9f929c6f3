#pragma once
// The contract between the launcher executable and the GUI library it loads. They are
// linked separately (each has its own copy of the portable code), so only C types cross:
// the process arguments and the outcome of the single-instance check, whose claim (the
// listening socket and the held lock) passes as plain descriptors.
#include <cstdint>

#include "services/single_instance/launch_check.h"

extern "C" {

struct VelmoraGuiLaunch {
    uint32_t version;  // kGuiLaunchVersion of the launcher that filled it in
    int argc;
    char** argv;
    const char* socket_path;  // "" when no path could be formed
    int first_instance;       // 1: the claim below is ours; 0: run without a listener
    int listen_fd;
    int lock_fd;
    uint64_t socket_device;
    uint64_t socket_inode;
};

// Runs the program; the result is the process's exit status.
using VelmoraGuiMain = int (*)(const VelmoraGuiLaunch* launch);
}

namespace velmora::launch {

// Changes whenever VelmoraGuiLaunch does, so a library from another build is refused.
inline constexpr uint32_t kGuiLaunchVersion = 1;
inline constexpr const char* kGuiMainSymbol = "velmora_gui_main";

// Fills `launch` from a check that did not hand over; ownership of the claim passes to
// whoever reads `launch` (the strings stay owned by `check` and `argv`).
VelmoraGuiLaunch to_gui_launch(services::single_instance::LaunchCheck& check, int argc,
                               char** argv);

// The check as the launcher made it, owning the claim again.
services::single_instance::LaunchCheck from_gui_launch(const VelmoraGuiLaunch& launch);

}  // namespace velmora::launch
