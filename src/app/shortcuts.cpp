#include "app/shortcuts.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "app/lifecycle.h"
#include "config/app_config.h"
#include "config/url.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace velmora::app {

namespace {

// Steps are compared with some slack: the engine may hand back a level a rounding off.
constexpr double kSlack = 0.005;
// The file holds one small object; anything larger is not ours.
constexpr std::streamsize kMaxSettingsBytes = 64 * 1024;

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

Settings::Settings(std::string path) : path_(std::move(path)) {
    std::ifstream in(path_, std::ios::binary);
    if (!in) return;
    std::string text(kMaxSettingsBytes + 1, '\0');
    in.read(text.data(), kMaxSettingsBytes + 1);
    if (in.gcount() > kMaxSettingsBytes) return;
    text.resize(static_cast<std::size_t>(in.gcount()));
    auto root = nlohmann::json::parse(text, nullptr, false);
    if (root.is_object() && root.contains("zoom") && root["zoom"].is_number())
        zoom_ = valid_zoom(root["zoom"].get<double>());
}

double Settings::zoom() const {
    std::lock_guard lock(mutex_);
    return zoom_;
}

void Settings::set_zoom(double level, framework::WorkerPool& workers) {
    {
        std::lock_guard lock(mutex_);
        if (std::abs(level - zoom_) < 1e-9 && !dirty_) return;
        zoom_ = level;
        dirty_ = true;
        if (queued_) return;  // the task on its way writes the latest value
        queued_ = true;
    }
    // fsync can take long on a busy disk: never on the main thread.
    workers.submit([self = shared_from_this()] {
        {
            std::lock_guard lock(self->mutex_);
            self->queued_ = false;
        }
        self->flush();
    });
}

void Settings::flush() {
    std::lock_guard writing(write_mutex_);
    std::string text;
    {
        std::lock_guard lock(mutex_);
        if (!dirty_) return;
        dirty_ = false;
        text = nlohmann::json{{"zoom", zoom_}}.dump() + "\n";
    }
    const auto slash = path_.rfind('/');
    if (slash != std::string::npos && !platform::files::make_directories(path_.substr(0, slash)))
        return;
    // A failed write leaves the previous file whole; the level is only lost for next time.
    (void)platform::files::replace_file(path_, text);
}

std::optional<std::string> settings_path(framework::App& app) {
    auto dir = platform::paths::app_data_dir(app.context<config::AppConfig>().identifier);
    if (!dir) return std::nullopt;
    return *dir + "/" + kSettingsFileName;
}

platform::KeyHandler main_window_keys(framework::App& app, std::shared_ptr<Settings> settings) {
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
