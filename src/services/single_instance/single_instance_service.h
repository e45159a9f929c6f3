#pragma once
// The `single-instance` service: the first process of a user listens on the instance
// socket; a later launch hands its working directory and arguments to it and exits.
#include <functional>
#include <string>
#include <vector>

#include "framework/service.h"
#include "services/single_instance/handoff_listener.h"
#include "services/single_instance/instance_claim.h"

namespace velmora::services::single_instance {

// Called for every handoff, on the listener thread: the application, the second
// instance's arguments (program path first; the token argument taken out), its working
// directory (may be empty) and the activation token its launcher gave it (may be empty;
// never log it).
using HandoffCallback = std::function<void(framework::App&, std::vector<std::string> args,
                                           std::string cwd, std::string activation_token)>;

// The token this process's launcher gave it for bringing a window forward: the
// xdg-activation variable, else the startup id (where older GLib puts the Wayland token,
// and what it is on X11). Empty when neither is set.
std::string launch_activation_token();

enum class InstanceRole {
    unchecked,
    first,            // the socket is ours and the listener runs
    without_handoff,  // the check failed in an unexpected way; no listener
};

class SingleInstanceService : public framework::Service {
  public:
    // Ends the process; never returns in the program. Tests replace it.
    using ExitProcess = std::function<void(int status)>;

    SingleInstanceService(std::string identifier, HandoffCallback on_handoff);
    SingleInstanceService(std::string identifier, HandoffCallback on_handoff,
                          ExitProcess exit_process, HandoffLimits limits,
                          ClaimTimings timings = {});

    // The check. In a second instance it hands over and ends the process with status 0.
    // Never fails: an unexpected error just leaves the instance without a listener.
    Status initialize(framework::App& app) override;

    InstanceRole role() const { return role_; }
    // The socket path the check used; empty when none could be formed.
    const std::string& socket_path() const { return socket_path_; }

  private:
    // Starts the listener on the claimed socket and registers the instance lock.
    void listen_on(framework::App& app, InstanceClaim claim);

    std::string identifier_;
    HandoffCallback on_handoff_;
    ExitProcess exit_process_;
    HandoffLimits limits_;
    ClaimTimings timings_;
    InstanceRole role_ = InstanceRole::unchecked;
    std::string socket_path_;
};

}  // namespace velmora::services::single_instance
