#include "services/single_instance/single_instance_service.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "framework/app.h"
#include "services/single_instance/handoff_message.h"
#include "services/single_instance/instance_claim.h"
#include "services/single_instance/instance_lock.h"
#include "services/single_instance/socket_path.h"

namespace velmora::services::single_instance {

namespace {

void exit_now(int status) {
    // Nothing of the application has started: no toolkit, no threads, no files to finish.
    std::fflush(nullptr);
    ::_exit(status);
}

// The working directory as raw bytes; empty when it cannot be determined.
std::string working_directory() {
    std::string buffer(256, '\0');
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size())) return std::string(buffer.c_str());
        if (errno != ERANGE || buffer.size() > (1u << 20)) return {};
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace

std::string launch_activation_token() {
    for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
        const char* value = std::getenv(name);
        if (value && *value) return value;
    }
    return {};
}

SingleInstanceService::SingleInstanceService(std::string identifier, HandoffCallback on_handoff)
    : SingleInstanceService(std::move(identifier), std::move(on_handoff), exit_now, {}) {}

SingleInstanceService::SingleInstanceService(std::string identifier, HandoffCallback on_handoff,
                                             ExitProcess exit_process, HandoffLimits limits,
                                             ClaimTimings timings)
    : Service("single-instance"),
      identifier_(std::move(identifier)),
      on_handoff_(std::move(on_handoff)),
      exit_process_(std::move(exit_process)),
      limits_(limits),
      timings_(timings) {}

Status SingleInstanceService::initialize(framework::App& app) {
    role_ = InstanceRole::without_handoff;
    auto dir = instance_socket_dir(identifier_);
    if (!dir) return ok_status();
    auto path = socket_path_in(dir.value(), identifier_);
    if (!path) return ok_status();
    socket_path_ = path.value();

    std::string message = build_handoff_message(
        working_directory(), with_activation_token(app.args(), launch_activation_token()));
    CheckResult check = check_instance(socket_path_, message, timings_);
    switch (check.outcome) {
        case CheckOutcome::handed_over:
            exit_process_(0);
            return ok_status();  // only reached when a test stands in for the exit
        case CheckOutcome::without_handoff:
            return ok_status();
        case CheckOutcome::first:
            break;
    }
    listen_on(app, std::move(*check.claim));
    return ok_status();
}

void SingleInstanceService::listen_on(framework::App& app, InstanceClaim claim) {
    InstanceClaim::Parts parts = claim.release();
    auto listener = HandoffListener::start(
        ListeningSocket{parts.listen_fd, parts.socket_device, parts.socket_inode},
        [&app, callback = on_handoff_](std::string bytes) {
            auto handoff = parse_handoff_message(bytes);
            if (!handoff || !callback) return;
            std::string token = take_activation_token(handoff->args);
            callback(app, std::move(handoff->args), std::move(handoff->working_dir),
                     std::move(token));
        },
        limits_);
    if (!listener) {
        // The socket is closed already; its file and the lock go too, so a later launch
        // can claim instead of waiting on a socket nobody accepts on.
        struct stat st {};
        if (::lstat(parts.socket_path.c_str(), &st) == 0 && st.st_dev == parts.socket_device &&
            st.st_ino == parts.socket_inode)
            ::unlink(parts.socket_path.c_str());
        if (parts.lock_fd >= 0) ::close(parts.lock_fd);
        app.resources().add(std::make_unique<InstanceLock>(parts.socket_path, nullptr));
        return;
    }
    role_ = InstanceRole::first;
    app.resources().add(std::make_unique<InstanceLock>(parts.socket_path,
                                                       std::move(listener.value()), parts.lock_fd));
}

}  // namespace velmora::services::single_instance
