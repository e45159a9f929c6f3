#include "services/single_instance/single_instance_service.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "framework/app.h"
#include "services/single_instance/handoff_message.h"
#include "services/single_instance/instance_lock.h"
#include "services/single_instance/instance_socket.h"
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

SingleInstanceService::SingleInstanceService(std::string identifier, HandoffCallback on_handoff)
    : SingleInstanceService(std::move(identifier), std::move(on_handoff), exit_now, {}) {}

SingleInstanceService::SingleInstanceService(std::string identifier, HandoffCallback on_handoff,
                                             ExitProcess exit_process, HandoffLimits limits)
    : Service("single-instance"),
      identifier_(std::move(identifier)),
      on_handoff_(std::move(on_handoff)),
      exit_process_(std::move(exit_process)),
      limits_(limits) {}

Status SingleInstanceService::initialize(framework::App& app) {
    role_ = InstanceRole::without_handoff;
    auto dir = instance_socket_dir(identifier_);
    if (!dir) return ok_status();
    auto path = socket_path_in(dir.value(), identifier_);
    if (!path) return ok_status();
    socket_path_ = path.value();

    std::string message = build_handoff_message(working_directory(), app.args());
    switch (hand_over(socket_path_, message)) {
        case HandoffOutcome::handed_over:
            exit_process_(0);
            return ok_status();  // only reached when a test stands in for the exit
        case HandoffOutcome::no_handoff:
            return ok_status();
        case HandoffOutcome::claim:
            break;
    }

    // Nobody answers: a file left here belongs to an instance that died.
    ::unlink(socket_path_.c_str());
    auto listener = HandoffListener::start(
        socket_path_,
        [&app, callback = on_handoff_](std::string bytes) {
            auto handoff = parse_handoff_message(bytes);
            if (handoff && callback)
                callback(app, std::move(handoff->args), std::move(handoff->working_dir));
        },
        limits_);
    std::unique_ptr<HandoffListener> running;
    if (listener) running = std::move(listener.value());
    if (running) role_ = InstanceRole::first;
    app.resources().add(std::make_unique<InstanceLock>(socket_path_, std::move(running)));
    return ok_status();
}

}  // namespace velmora::services::single_instance
