#include "services/badge/badge_service.h"

#include <cstdint>
#include <limits>
#include <string_view>

#include "bridge/command_args.h"
#include "config/app_config.h"
#include "framework/app.h"

namespace velmora::services::badge {

namespace embedded {
extern const std::string_view badge_js;
}

Status BadgeService::initialize(framework::App& app) {
    // Docks match this against the installed desktop file.
    app_uri_ = "application://" + app.context<config::AppConfig>().desktop_id + ".desktop";
    return ok_status();
}

std::vector<std::string> BadgeService::page_scripts() const {
    return {std::string(embedded::badge_js)};
}

std::optional<framework::CommandResult> BadgeService::handle_command(
    framework::App& app, const framework::CommandCall& call) {
    if (call.command != "set_badge") return std::nullopt;
    auto count = bridge::CommandArgs(call).optional_unsigned("count");
    if (!count) return framework::CommandResult::reject(count.error());
    UnreadBadge badge = count.value() ? UnreadBadge::of(*count.value()) : UnreadBadge::dot();
    // Posted before the answer, which also goes through the main loop: when the page's
    // promise settles the badge is already shown.
    app.run_on_main([this, &app, badge] { apply(app, badge); });
    return framework::CommandResult(nullptr);
}

void BadgeService::on_window_created(framework::App& app, platform::Window&) {
    if (published_once_) return;
    published_once_ = true;
    publish(app);
}

void BadgeService::on_exit(framework::App& app) {
    if (!current_.visible) return;
    current_ = {};
    publish(app);
}

void BadgeService::watch(std::function<void(const UnreadBadge&)> observer) {
    observers_.push_back(std::move(observer));
}

void BadgeService::apply(framework::App& app, const UnreadBadge& badge) {
    if (badge == current_ && published_once_) return;
    current_ = badge;
    published_once_ = true;
    publish(app);
    for (auto& observer : observers_) observer(current_);
}

void BadgeService::publish(framework::App& app) {
    platform::LauncherEntryState state;
    state.app_uri = app_uri_;
    // The launcher shows numbers only; a dot is drawn on the tray icon alone.
    state.count_visible = current_.visible && current_.count.has_value();
    uint64_t count = current_.count.value_or(0);
    state.count =
        static_cast<int64_t>(std::min<uint64_t>(count, std::numeric_limits<int64_t>::max()));
    app.platform().launcher_entry().update(state);
}

}  // namespace velmora::services::badge
