/*
 * Gathers what a launch sends to a running instance and passes it to check_instance. The
 * identifier yields the directory and, unless the caller names one, the socket file. The
 * directory, arguments and activation token are packed into one message before any connection is
 * tried.
 */
#include "services/single_instance/launch_check.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "services/single_instance/handoff_message.h"
#include "services/single_instance/socket_path.h"

namespace velmora::services::single_instance {

std::string working_directory() {
    std::string buffer(256, '\0');
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size())) return std::string(buffer.c_str());
        // Only ERANGE means the buffer was too small, so any other error ends the search. Sizes
        // double from 256 bytes; the last one tried is 2 MiB.
        if (errno != ERANGE || buffer.size() > (1u << 20)) return {};
        buffer.resize(buffer.size() * 2);
    }
}

std::string launch_activation_token() {
    for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
        const char* value = std::getenv(name);
        // A variable set to an empty string counts as unset, so the next name is still tried.
        if (value && *value) return value;
    }
    return {};
}

LaunchCheck check_launch(std::string_view identifier, const std::vector<std::string>& args,
                         ClaimTimings timings, const std::function<void()>& on_long_wait) {
    return check_launch_named(identifier, socket_file_name(identifier), args, timings,
                              on_long_wait);
}

LaunchCheck check_launch_named(std::string_view identifier, std::string_view socket_file,
                               const std::vector<std::string>& args, ClaimTimings timings,
                               const std::function<void()>& on_long_wait) {
    LaunchCheck check;
    auto dir = instance_socket_dir(identifier);
    // The default result is without_handoff, so returning early lets the launch run without a
    // listener.
    if (!dir) return check;
    auto path = socket_path_named(dir.value(), socket_file);
    if (!path) return check;
    check.socket_path = path.value();
    check.result = check_instance(
        check.socket_path,
        build_handoff_message(working_directory(),
                              with_activation_token(args, launch_activation_token())),
        timings, on_long_wait);
    return check;
}

}  // namespace velmora::services::single_instance
