#include "app/tray_menu.h"

#include <memory>
#include <stdexcept>

#include "app/lifecycle.h"
#include "config/app_config.h"
#include "config/window_icon.h"
#include "i18n/i18n.h"
#include "services/autostart/autostart_service.h"
#include "services/badge/badge_service.h"

namespace velmora::app {

namespace {

using services::autostart::AutostartService;

// Shared by the menu handler and the set-up, which fills in the tray once it exists.
struct TrayState {
    platform::Tray* tray = nullptr;
};

bool registered(const AutostartService* autostart) {
    if (!autostart) return false;
    auto enabled = autostart->is_enabled();
    return enabled.ok() && enabled.value();
}

// Reads the real state, flips it, then shows what the file system says now, so a failed
// enable or disable does not leave a mark that lies about the registration.
void toggle_login(const AutostartService* autostart, platform::Tray* tray) {
    if (!autostart) return;
    bool was = registered(autostart);
    Status changed = was ? autostart->disable() : autostart->enable();
    auto now = autostart->is_enabled();
    bool mark = now.ok() ? now.value() : (changed.ok() ? !was : was);
    if (tray) tray->set_checked(kLoginItem, mark);
}

void on_menu_item(framework::App& app, const TrayState& state, const std::string& id) {
    if (id == kOpenItem) {
        bring_main_window_forward(app);
    } else if (id == kLoginItem) {
        toggle_login(app.service<AutostartService>("autostart"), state.tray);
    } else if (id == kQuitItem) {
        app.exit(0);
    }
}

void on_tray_event(framework::App& app, const platform::TrayEvent& event) {
    using E = platform::TrayEvent;
    if (event.kind == E::Kind::click && event.button == E::Button::left &&
        event.state == E::State::released) {
        bring_main_window_forward(app, event.activation_token);
    }
}

}  // namespace

platform::RgbaImage badged_tray_icon(const services::badge::UnreadBadge& badge) {
    // Drawn on the larger picture so the digits stay legible where hosts scale it down.
    constexpr unsigned kSize = 64;
    platform::RgbaImage base{kSize, kSize, config::render_icon(kSize)};
    return config::draw_badge(base, services::badge::badge_text(badge));
}

Status create_tray(framework::App& app) {
    const auto& config = app.context<config::AppConfig>();
    auto* autostart = app.service<AutostartService>("autostart");
    auto state = std::make_shared<TrayState>();

    using Item = platform::MenuItem;
    platform::TrayOptions options;
    options.id = kTrayId;
    options.tooltip = config.product_name;
    options.icon = config.window_icon;
    options.menu = {
        // TRANSLATORS: tray menu item that shows the window; %s is the product name.
        {Item::Kind::normal, kOpenItem,
         i18n::format(i18n::tr("Open %s"), config.product_name.c_str()), true, false},
        {Item::Kind::check, kLoginItem, i18n::tr("Start at login"), true, registered(autostart)},
        {Item::Kind::separator, "", "", true, false},
        {Item::Kind::normal, kQuitItem, i18n::tr("Quit"), true, false},
    };
    options.menu_on_left_click = false;
    options.on_menu_item = [&app, state](const std::string& id) { on_menu_item(app, *state, id); };
    options.on_event = [&app](const platform::TrayEvent& event) { on_tray_event(app, event); };

    std::unique_ptr<platform::Tray> tray;
    try {
        tray = app.platform().create_tray(options);
    } catch (const std::exception& e) {
        return Error{e.what()};
    }
    state->tray = tray.get();
    if (auto* badge = app.service<services::badge::BadgeService>("badge")) {
        badge->watch([state, plain = config.window_icon, product = config.product_name](
                         const services::badge::UnreadBadge& unread) {
            state->tray->set_icon(unread.visible ? badged_tray_icon(unread) : plain);
            state->tray->set_tooltip(services::badge::badge_tooltip(product, unread));
        });
    }
    // The application holds the icon until exit; nothing else keeps a handle to it.
    app.resources().add(std::move(tray));
    return ok_status();
}

}  // namespace velmora::app
