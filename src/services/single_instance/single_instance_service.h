#pragma once
// The `single-instance` service: the first process of a user listens on the instance
// socket; a later launch hands its working directory and arguments to it and exits.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/service.h"
#include "services/single_instance/handoff_listener.h"
#include "services/single_instance/instance_claim.h"
#include "services/single_instance/launch_check.h"

namespace velmora::services::single_instance {

// Called for every handoff, on the listener thread: the application, the second
// instance's arguments (program path first; the token argument taken out), its working
// directory (may be empty) and the activation token its launcher gave it (may be empty;
// never log it). Returns true when the instance will act on it, which acknowledges the
// handoff; false only when the instance is ending (the launcher then claims once it can).
using HandoffCallback = std::function<bool(framework::App&, std::vector<std::string> args,
                                           std::string cwd, std::string activation_token)>;

class InstanceLock;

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
    // Adopts the check this process's launcher already made before loading the program
    // (its claim, or its failure) instead of checking again.
    SingleInstanceService(std::string identifier, HandoffCallback on_handoff,
                          LaunchCheck made_by_launcher);

    // The check. In a second instance it hands over and ends the process with status 0.
    // Never fails: an unexpected error just leaves the instance without a listener.
    Status initialize(framework::App& app) override;

    // The loop has ended: later launches find nobody accepting and wait for the claim,
    // which is released with the application's resources.
    void on_loop_ended(framework::App& app) override;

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
    std::optional<LaunchCheck> made_by_launcher_;
    InstanceRole role_ = InstanceRole::unchecked;
    std::string socket_path_;
    std::weak_ptr<InstanceLock> lock_;  // owned by the application's resources
};

}  // namespace velmora::services::single_instance
