#pragma once
// The "opener" service: hands URLs and paths to the user's default applications and shows
// files in the file manager. Commands: open_url, open_path, reveal_item_in_dir. It adds no
// page script: links that ask for a new window reach the web view as such, and the
// navigation decision hands them out (app/navigation.h), so the page is granted nothing.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "framework/service.h"
#include "services/opener/opener_scope.h"

namespace velmora::services::opener {

inline constexpr const char* kLauncherDidNotAnswer = "The launcher did not answer";
inline constexpr const char* kLauncherStopped = "The launcher was stopped before it answered";
// A launch normally answers within milliseconds; the bound keeps a stuck desktop launcher
// from holding a worker thread for ever.
inline constexpr std::chrono::milliseconds kLaunchAnswerLimit = std::chrono::seconds(60);

class OpenerService final : public framework::Service {
public:
    // `scope` is what the grants that admit this service's commands carry; the program
    // grants none to any page, so this is the service's default set unless told otherwise.
    // `answer_limit` bounds the wait for the launcher's answer.
    explicit OpenerService(OpenerScope scope = OpenerScope::default_scope(),
                           std::chrono::milliseconds answer_limit = kLaunchAnswerLimit);

    // Worker thread: blocks on the launcher's answer, which arrives on the main thread.
    std::optional<framework::CommandResult> handle_command(
        framework::App& app, const framework::CommandCall& call) override;

    const OpenerScope& scope() const { return scope_; }

private:
    framework::CommandResult open_url(framework::App& app, const framework::CommandCall& call);
    framework::CommandResult open_path(framework::App& app, const framework::CommandCall& call);
    framework::CommandResult reveal_item_in_dir(framework::App& app,
                                                const framework::CommandCall& call);

    OpenerScope scope_;
    std::chrono::milliseconds answer_limit_;
};

}  // namespace velmora::services::opener
