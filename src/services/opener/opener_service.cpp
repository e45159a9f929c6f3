#include "services/opener/opener_service.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string_view>

#include "bridge/command_args.h"
#include "config/link_rules.h"
#include "framework/app.h"

namespace velmora::services::opener {

namespace {

using framework::CommandCall;
using framework::CommandResult;

// Starts a launch on the main thread and answers the page when it completes: the worker
// that asked is free at once. A launcher that never answers is answered for at the limit,
// one that drops its callback and the loop's end answer too (framework::MainThreadCalls).
void launch_then_answer(framework::App& app, std::chrono::milliseconds limit,
                        std::function<void(platform::LaunchDone)> start,
                        framework::CommandAnswer answer) {
    app.main_thread().begin<std::optional<std::string>>(
        [start = std::move(start)](std::function<void(std::optional<std::string>)> done) {
            start(std::move(done));
        },
        [answer = std::move(answer)](Result<std::optional<std::string>> outcome) {
            if (!outcome) {
                answer(CommandResult::reject(outcome.error() == framework::kDroppedAnswerError
                                                 ? std::string(kLauncherStopped)
                                                 : outcome.error()));
            } else if (outcome.value()) {
                answer(CommandResult::reject(*outcome.value()));
            } else {
                answer(nlohmann::json(nullptr));
            }
        },
        limit, kLauncherDidNotAnswer);
}

std::string refusal(std::string_view what, const std::string& target,
                    const std::optional<std::string>& with) {
    std::string text = "Not allowed to open " + std::string(what) + " " + target;
    if (with) text += " with " + *with;
    return text;
}

// The program name as the launcher takes it: "inAppBrowser" only means "no program here".
std::optional<std::string> launch_program(const std::optional<std::string>& with) {
    if (with && *with == "inAppBrowser") return std::nullopt;
    return with;
}

struct OpenRequest {
    std::string target;
    std::optional<std::string> with;  // as the page sent it
};

// Reads the target ("url" or "path") and "with", and lets the scope judge them with the
// program name the page sent, before "inAppBrowser" is dropped. Yields the request or the
// rejection text.
Result<OpenRequest> admitted_request(const OpenerScope& scope, const CommandCall& call,
                                     ScopeEntry::Target target) {
    const bool is_url = target == ScopeEntry::Target::url;
    const char* key = is_url ? "url" : "path";
    bridge::CommandArgs args(call);
    auto text = args.required_string(key);
    if (!text) return Error{text.error()};
    auto with = args.optional_string("with");
    if (!with) return Error{with.error()};
    bool allowed = is_url ? scope.allows_url(text.value(), with.value())
                          : scope.allows_path(text.value(), with.value());
    if (!allowed) return Error{refusal(key, text.value(), with.value())};
    return OpenRequest{std::move(text.value()), std::move(with.value())};
}

void launch(framework::App& app, std::chrono::milliseconds limit, std::string target,
            std::optional<std::string> program, framework::CommandAnswer answer) {
    launch_then_answer(
        app, limit,
        [&app, target = std::move(target), program = std::move(program)](platform::LaunchDone done) {
            app.platform().launcher().open(target, program, std::move(done));
        },
        std::move(answer));
}

}  // namespace

OpenerService::OpenerService(OpenerScope scope, std::chrono::milliseconds answer_limit)
    : Service("opener"), scope_(std::move(scope)), answer_limit_(answer_limit) {}

bool OpenerService::start_command(framework::App& app, const CommandCall& call,
                                  framework::CommandAnswer answer) {
    if (call.command == "open_url") {
        open_url(app, call, std::move(answer));
    } else if (call.command == "open_path") {
        open_path(app, call, std::move(answer));
    } else if (call.command == "reveal_item_in_dir") {
        reveal_item_in_dir(app, call, std::move(answer));
    } else {
        return false;
    }
    return true;
}

void OpenerService::open_url(framework::App& app, const CommandCall& call,
                             framework::CommandAnswer answer) {
    auto request = admitted_request(scope_, call, ScopeEntry::Target::url);
    if (!request) return answer(CommandResult::reject(request.error()));
    std::string target = std::move(request.value().target);
    // A mail client gets only what starts a message, never "attach=" and the like.
    if (auto url = config::parse_url(target); url && url->scheme == "mailto")
        target = config::mail_client_url(std::move(*url)).serialize();
    launch(app, answer_limit_, std::move(target), launch_program(request.value().with),
           std::move(answer));
}

void OpenerService::open_path(framework::App& app, const CommandCall& call,
                              framework::CommandAnswer answer) {
    auto request = admitted_request(scope_, call, ScopeEntry::Target::path);
    if (!request) return answer(CommandResult::reject(request.error()));
    // The launcher takes absolute paths; a relative one is taken from our working directory.
    std::error_code ec;
    auto absolute = std::filesystem::absolute(request.value().target, ec);
    if (ec) return answer(CommandResult::reject(ec.message()));
    launch(app, answer_limit_, absolute.string(), launch_program(request.value().with),
           std::move(answer));
}

void OpenerService::reveal_item_in_dir(framework::App& app, const CommandCall& call,
                                       framework::CommandAnswer answer) {
    auto requested = bridge::CommandArgs(call).required_array("paths");
    if (!requested) return answer(CommandResult::reject(requested.error()));
    std::vector<std::string> paths;
    for (const auto& item : requested.value()) {
        if (!item.is_string()) {
            return answer(CommandResult::reject(bridge::invalid_args_error(
                call.command, "paths", bridge::invalid_type_reason(item, "a string"))));
        }
        // The file system is asked here, on the worker; only the launch goes to the main
        // thread.
        std::error_code ec;
        auto canonical = std::filesystem::canonical(item.get<std::string>(), ec);
        if (ec) return answer(CommandResult::reject(ec.message()));
        paths.push_back(canonical.string());
    }
    launch_then_answer(
        app, answer_limit_,
        [&app, paths = std::move(paths)](platform::LaunchDone done) {
            app.platform().launcher().reveal(paths, {}, std::move(done));
        },
        std::move(answer));
}

}  // namespace velmora::services::opener
