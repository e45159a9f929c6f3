#include "services/single_instance/single_instance_service.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "framework/app.h"
#include "services/single_instance/handoff_message.h"
#include "services/single_instance/instance_lock.h"

namespace velmora::services::single_instance {

namespace {

// _exit skips atexit handlers and static destructors and does not flush stdio, hence the explicit
// flush of all output streams first.
void exit_now(int status) {
    // Nothing of the application has started: no toolkit, no threads, no files to finish.
    std::fflush(nullptr);
    ::_exit(status);
}

}  // namespace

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

SingleInstanceService::SingleInstanceService(std::string identifier, HandoffCallback on_handoff,
                                             LaunchCheck made_by_launcher)
    : SingleInstanceService(std::move(identifier), std::move(on_handoff), exit_now, {}) {
    // Assigned in the body because a delegating constructor cannot also initialise members. With a
    // check adopted here, timings_ goes unused in the first initialize.
    made_by_launcher_ = std::move(made_by_launcher);
}

Status SingleInstanceService::initialize(framework::App& app) {
    role_ = InstanceRole::without_handoff;
    LaunchCheck check = made_by_launcher_ ? std::move(*made_by_launcher_)
                                          : check_launch(identifier_, app.args(), timings_);
    made_by_launcher_.reset();
    socket_path_ = check.socket_path;
    switch (check.result.outcome) {
        case CheckOutcome::handed_over:
            exit_process_(0);
            return ok_status();  // only reached when a test stands in for the exit
        case CheckOutcome::without_handoff:
            return ok_status();
        case CheckOutcome::still_ending:
            // Running now would put a second instance beside the one whose exit is stuck.
            return Error{"the running instance is still ending"};
        case CheckOutcome::first:
            break;
    }
    listen_on(app, std::move(*check.result.claim));
    return ok_status();
}

void SingleInstanceService::listen_on(framework::App& app, InstanceClaim claim) {
    InstanceClaim::Parts parts = claim.release();
    auto listener = HandoffListener::start(
        ListeningSocket{parts.listen_fd, parts.socket_device, parts.socket_inode},
        [&app, callback = on_handoff_](std::string bytes) {
            auto handoff = parse_handoff_message(bytes);
            // Nothing to act on, but the instance is there: the launcher must not start
            // another one.
            if (!handoff || !callback) return true;
            // Has to run before the call below, since it removes the token from the arguments that
            // are then moved into the callback.
            std::string token = take_activation_token(handoff->args);
            return callback(app, std::move(handoff->args), std::move(handoff->working_dir),
                            std::move(token));
        },
        limits_);
    if (!listener) {
        // The socket is closed already; its file and the lock go too, so a later launch
        // can claim instead of waiting on a socket nobody accepts on.
        struct stat st {};
        // The path may by now name something else. Only a file with the device and inode of the
        // claimed socket is removed, and lstat looks at a link itself rather than its target.
        if (::lstat(parts.socket_path.c_str(), &st) == 0 && st.st_dev == parts.socket_device &&
            st.st_ino == parts.socket_inode)
            ::unlink(parts.socket_path.c_str());
        // Closed after the unlink, so the lock descriptor is still open while the file is being
        // removed.
        if (parts.lock_fd >= 0) ::close(parts.lock_fd);
        app.resources().add(std::make_unique<InstanceLock>(parts.socket_path, nullptr));
        return;
    }
    role_ = InstanceRole::first;
    auto lock = std::make_shared<InstanceLock>(parts.socket_path, std::move(listener.value()),
                                               parts.lock_fd);
    lock_ = lock;
    app.resources().add(std::move(lock));
}

void SingleInstanceService::on_loop_ended(framework::App&) {
    // The lock is empty when no listener was started or the resources have already let go of it;
    // then there is nothing to stop.
    if (auto lock = lock_.lock()) lock->stop_accepting();
}

}  // namespace velmora::services::single_instance
