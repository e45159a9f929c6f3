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
// A launch normally answers within milliseconds; past this bound a stuck desktop launcher
// is answered for, so the page's call does not wait for ever.
inline constexpr std::chrono::milliseconds kLaunchAnswerLimit = std::chrono::seconds(60);

class OpenerService final : public framework::Service {
public:
    // `scope` is what the grants that admit this service's commands carry; the program
    // grants none to any page, so this is the service's default set unless told otherwise.
    // `answer_limit` bounds the wait for the launcher's answer.
    explicit OpenerService(OpenerScope scope = OpenerScope::default_scope(),
                           std::chrono::milliseconds answer_limit = kLaunchAnswerLimit);

    // Worker thread: checks the request there, then answers when the launch completes,
    // without holding the worker while the launcher works.
    bool start_command(framework::App& app, const framework::CommandCall& call,
                       framework::CommandAnswer answer) override;

    const OpenerScope& scope() const { return scope_; }

private:
    void open_url(framework::App& app, const framework::CommandCall& call,
                  framework::CommandAnswer answer);
    void open_path(framework::App& app, const framework::CommandCall& call,
                   framework::CommandAnswer answer);
    void reveal_item_in_dir(framework::App& app, const framework::CommandCall& call,
                            framework::CommandAnswer answer);

    OpenerScope scope_;
    std::chrono::milliseconds answer_limit_;
};

}  // namespace velmora::services::opener
