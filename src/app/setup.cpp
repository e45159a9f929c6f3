#include "app/setup.h"

#include <stdexcept>

#include "app/first_launch.h"
#include "app/hidden_start.h"
#include "app/lifecycle.h"
#include "app/main_window.h"
#include "app/profile_entry.h"
#include "app/tray_menu.h"
#include "app/user_settings.h"
#include "config/app_config.h"
#include "services/autostart/autostart_service.h"

namespace velmora::app {

Status setup(framework::App& app) {
    // First, so that a session ending while the window is being made still ends in order.
    end_on_exit_signals(app);
    bool hidden = is_hidden_start(app.args());
    std::shared_ptr<platform::Window> window;
    // The window and the tray both show when the camera or microphone is in use.
    auto capture = std::make_shared<CaptureIndicator>();
    // One object for the user's settings, handed to the window and the tray: a second one
    // would overwrite the first one's changes in the file.
    auto settings = open_user_settings(app);
    try {
        window = create_main_window(app, hidden, capture, settings);
    } catch (const std::exception& e) {
        return Error{e.what()};
    }
    attach_close_to_hide(*window);
    // The first-launch default writes with fsync, so it runs on a worker: as the tray's first
    // login change when there is a registration to make, the mark then following the result.
    const std::string identifier = app.context<config::AppConfig>().identifier;
    // A profile's own menu and dock entry, before its window can be grouped under it.
    if (const auto& config = app.context<config::AppConfig>(); !config.profile.is_default())
        app.workers().submit([&config] { write_profile_entry(config); });
    if (!app.service<services::autostart::AutostartService>("autostart")) {
        app.workers().submit([identifier] { apply_first_launch_default(identifier, nullptr); });
        return create_tray(app, nullptr, capture, settings);
    }
    return create_tray(
        app,
        [identifier](const services::autostart::AutostartService& autostart) {
            apply_first_launch_default(identifier, &autostart);
            return false;
        },
        capture, settings);
}

}  // namespace velmora::app
