#pragma once
// The single-instance check as a launch makes it, before anything else of the program
// starts: the socket for the application identifier, this process's working directory and
// arguments as the handoff. Portable POSIX code that needs no part of the application, so
// the small launcher executable runs it before it loads the toolkit.
#include <string>
#include <string_view>
#include <vector>

#include "services/single_instance/instance_claim.h"

namespace velmora::services::single_instance {

struct LaunchCheck {
    std::string socket_path;  // empty when no path could be formed
    CheckResult result;
};

// The token this process's launcher gave it for bringing a window forward: the
// xdg-activation variable, else the startup id (where older GLib puts the Wayland token,
// and what it is on X11). Empty when neither is set.
std::string launch_activation_token();

// The working directory as raw bytes; empty when it cannot be determined.
std::string working_directory();

// Forms the socket path for `identifier` and hands over or claims (check_instance), with
// `args` and this launch's activation token in the message. Never fails: an unexpected
// error gives without_handoff. `on_long_wait` as for check_instance.
LaunchCheck check_launch(std::string_view identifier, const std::vector<std::string>& args,
                         ClaimTimings timings = {},
                         const std::function<void()>& on_long_wait = {});
// The same with the socket's file name given (a profile's socket beside the default one);
// the directory is still the one `identifier` names.
LaunchCheck check_launch_named(std::string_view identifier, std::string_view socket_file,
                               const std::vector<std::string>& args, ClaimTimings timings = {},
                               const std::function<void()>& on_long_wait = {});

}  // namespace velmora::services::single_instance
