/*
 * Carries the single-instance check across a C struct: to_gui_launch takes the claim apart into
 * descriptors and the socket's identity, and from_gui_launch builds a claim from them again. Only
 * a first outcome that holds a claim crosses as such; anything else arrives as without_handoff.
 */
#include "launch/gui_entry.h"

#include <utility>

namespace velmora::launch {

using services::single_instance::CheckOutcome;
using services::single_instance::InstanceClaim;
using services::single_instance::LaunchCheck;

VelmoraGuiLaunch to_gui_launch(LaunchCheck& check, int argc, char** argv) {
    VelmoraGuiLaunch launch{};
    launch.version = kGuiLaunchVersion;
    launch.argc = argc;
    launch.argv = argv;
    // Borrowed, not copied: check must outlive launch and keep its socket_path unchanged.
    launch.socket_path = check.socket_path.c_str();
    // -1 stands for no descriptor, since 0 is a valid one; from_gui_launch tests for this.
    launch.listen_fd = -1;
    launch.lock_fd = -1;
    if (check.result.outcome == CheckOutcome::first && check.result.claim) {
        InstanceClaim::Parts parts = check.result.claim->release();
        check.result.claim.reset();
        launch.first_instance = 1;
        launch.listen_fd = parts.listen_fd;
        launch.lock_fd = parts.lock_fd;
        launch.socket_device = parts.socket_device;
        launch.socket_inode = parts.socket_inode;
    }
    return launch;
}

LaunchCheck from_gui_launch(const VelmoraGuiLaunch& launch) {
    LaunchCheck check;
    check.socket_path = launch.socket_path ? launch.socket_path : "";
    if (launch.first_instance && launch.listen_fd >= 0) {
        check.result.outcome = CheckOutcome::first;
        check.result.claim.emplace(InstanceClaim::Parts{
            check.socket_path, launch.listen_fd, static_cast<dev_t>(launch.socket_device),
            static_cast<ino_t>(launch.socket_inode), launch.lock_fd});
    } else {
        check.result.outcome = CheckOutcome::without_handoff;
    }
    return check;
}

}  // namespace velmora::launch
