#pragma once
// The "badge" service: the page's unread count (navigator.setAppBadge / clearAppBadge) shown
// on the desktop's launcher entry and handed to whoever draws it elsewhere (the tray).
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "framework/service.h"
#include "services/badge/unread_badge.h"

namespace velmora::services::badge {

class BadgeService final : public framework::Service {
public:
    BadgeService() : Service("badge") {}

    Status initialize(framework::App& app) override;
    std::vector<std::string> page_scripts() const override;
    // Worker thread. One command, "set_badge" {count: null | unsigned integer}.
    std::optional<framework::CommandResult> handle_command(framework::App& app,
                                                           const framework::CommandCall& call) override;
    // The first window: a badge left on the launcher by an earlier run is cleared.
    void on_window_created(framework::App& app, platform::Window& window) override;
    // Clears the launcher entry on the way out, so the dock shows no stale count.
    void on_exit(framework::App& app) override;

    // Main thread. The observer is called on the main thread after each change.
    void watch(std::function<void(const UnreadBadge&)> observer);
    // Main thread.
    const UnreadBadge& current() const { return current_; }

private:
    // Main thread.
    void apply(framework::App& app, const UnreadBadge& badge);
    void publish(framework::App& app);

    std::string app_uri_;
    bool published_once_ = false;
    UnreadBadge current_;
    std::vector<std::function<void(const UnreadBadge&)>> observers_;
};

}  // namespace velmora::services::badge
