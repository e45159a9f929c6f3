#include "app/shortcuts.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "app/lifecycle.h"
#include "app/user_settings.h"
#include "config/app_config.h"
#include "config/url.h"

namespace velmora::app {

namespace {

// Steps are compared with some slack: the engine may hand back a level a rounding off.
constexpr double kSlack = 0.005;

bool is_one_of(const std::string& key, std::initializer_list<const char*> names) {
    return std::any_of(names.begin(), names.end(), [&](const char* n) { return key == n; });
}

// The service's own page is reloaded; anything else (the unreachable page, nothing yet)
// goes back to the start URL.
void reload_page(framework::App& app, platform::WebView& view) {
    const auto& web_service = app.context<config::AppConfig>().web_service;
    auto url = config::parse_url(view.current_url());
    const bool on_web_service =
        url && url->scheme == "https" && url->host &&
        std::find(web_service.window_hosts.begin(), web_service.window_hosts.end(), *url->host) !=
            web_service.window_hosts.end();
    if (on_web_service)
        view.reload();
    else
        view.load_url(web_service.start_url);
}

}  // namespace

std::optional<Shortcut> shortcut_for(const platform::KeyInput& key) {
    const std::string& k = key.key;
    if (key.alt) return std::nullopt;
    if (!key.ctrl) {
        if (key.shift) return std::nullopt;
        if (k == "F5") return Shortcut::reload;
        if (k == "F11") return Shortcut::toggle_fullscreen;
        return std::nullopt;
    }
    // Shift is part of typing "+" on many layouts, so the zoom keys take it either way.
    if (is_one_of(k, {"plus", "equal", "KP_Add", "wheel-up"})) return Shortcut::zoom_in;
    if (is_one_of(k, {"minus", "KP_Subtract", "underscore", "wheel-down"}))
        return Shortcut::zoom_out;
    if (key.shift) return std::nullopt;
    if (is_one_of(k, {"0", "KP_0", "KP_Insert"})) return Shortcut::zoom_reset;
    if (k == "q") return Shortcut::quit;
    if (k == "w") return Shortcut::hide_window;
    if (k == "r") return Shortcut::reload;
    return std::nullopt;
}

double zoom_in(double level) {
    for (double step : kZoomLevels)
        if (step > level + kSlack) return step;
    return std::end(kZoomLevels)[-1];
}

double zoom_out(double level) {
    for (auto it = std::rbegin(kZoomLevels); it != std::rend(kZoomLevels); ++it)
        if (*it < level - kSlack) return *it;
    return kZoomLevels[0];
}

double valid_zoom(double level) {
    if (!std::isfinite(level) || level < kZoomLevels[0] - kSlack ||
        level > std::end(kZoomLevels)[-1] + kSlack)
        return 1.0;
    return level;
}

platform::KeyHandler main_window_keys(framework::App& app, std::shared_ptr<UserSettings> settings) {
    return [&app, settings](const platform::KeyInput& key) {
        auto shortcut = shortcut_for(key);
        if (!shortcut) return false;
        if (*shortcut == Shortcut::quit) {
            // The one way out, as the tray's Quit and the exit signals take it: from here
            // on the program knows it is ending, so a launch that arrives now is not
            // acknowledged and then dropped with the loop.
            app.exit(0);
            return true;
        }
        auto window = app.windows().find(kMainWindowLabel);
        if (!window) return false;
        auto& view = window->web_view();
        auto zoom_to = [&](double level) {
            view.set_zoom(level);
            if (settings) settings->set_zoom(level, app.workers());
        };
        switch (*shortcut) {
            case Shortcut::quit:
                break;  // taken above
            case Shortcut::hide_window:
                // As the close button does: the page stays loaded.
                window->hide();
                break;
            case Shortcut::reload:
                reload_page(app, view);
                break;
            case Shortcut::toggle_fullscreen:
                window->set_fullscreen(!window->is_fullscreen());
                break;
            case Shortcut::zoom_in:
                zoom_to(zoom_in(view.zoom()));
                break;
            case Shortcut::zoom_out:
                zoom_to(zoom_out(view.zoom()));
                break;
            case Shortcut::zoom_reset:
                zoom_to(1.0);
                break;
        }
        return true;
    };
}

}  // namespace velmora::app
