#include "app/tray_menu.h"

#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "app/lifecycle.h"
#include "app/user_settings.h"
#include "config/app_config.h"
#include "config/window_icon.h"
#include "i18n/i18n.h"
#include "services/autostart/autostart_service.h"
#include "services/badge/badge_service.h"

namespace velmora::app {

namespace {

using services::autostart::AutostartService;

bool registered(const AutostartService* autostart) {
    if (!autostart) return false;
    auto enabled = autostart->is_enabled();
    return enabled.ok() && enabled.value();
}

// Changes to the login registration. Each writes with fsync, so they run on a worker, one at
// a time and in the order asked for, each from the state the previous one left. Every change
// ends by reporting the mark to show, in the same order.
class LoginChanges : public std::enable_shared_from_this<LoginChanges> {
  public:
    using Report = std::function<void(bool mark)>;

    LoginChanges(const AutostartService& autostart, Report report)
        : autostart_(autostart), report_(std::move(report)) {}

    // Any thread.
    void request(LoginChange change, framework::WorkerPool& workers) {
        {
            std::lock_guard lock(mutex_);
            pending_.push_back(std::move(change));
            if (scheduled_) return;  // the task on its way takes this one too
            scheduled_ = true;
        }
        workers.submit([self = shared_from_this()] { self->run_pending(); });
    }

    // Runs every pending change; also called at exit for what no worker got to. Any thread.
    void run_pending() {
        for (;;) {
            std::lock_guard one_at_a_time(running_);
            LoginChange change;
            {
                std::lock_guard lock(mutex_);
                if (pending_.empty()) {
                    scheduled_ = false;
                    return;
                }
                change = std::move(pending_.front());
                pending_.pop_front();
            }
            bool fallback = change(autostart_);
            auto now = autostart_.is_enabled();
            // Reported under the lock, so the marks arrive in the order of the changes.
            report_(now.ok() ? now.value() : fallback);
        }
    }

  private:
    const AutostartService& autostart_;
    Report report_;
    std::mutex mutex_;  // guards pending_ and scheduled_
    std::deque<LoginChange> pending_;
    bool scheduled_ = false;
    std::mutex running_;
};

// Shared by the menu handler and the set-up, which fills in the tray once it exists.
struct TrayState {
    platform::Tray* tray = nullptr;       // main thread; null once the tray is gone
    std::shared_ptr<LoginChanges> login;  // null without the autostart service
    // What the picture and hover text show. Main thread.
    services::badge::UnreadBadge unread;
    platform::CaptureState capture;
    // The user's settings, shared with the main window; null without a data directory.
    std::shared_ptr<UserSettings> settings;
};

// The picture and hover text from the unread badge and the capture devices in use.
void show_tray_state(const TrayState& state, const config::AppConfig& config) {
    if (!state.tray) return;
    platform::RgbaImage icon =
        state.unread.visible ? badged_tray_icon(state.unread) : config.window_icon;
    state.tray->set_icon(capture_tray_icon(icon, state.capture));
    state.tray->set_tooltip(capture_tooltip(
        services::badge::badge_tooltip(config.display_name, state.unread), state.capture));
}

// Flips the registration from its real state, so a failed enable or disable leaves the mark on
// what the file system says rather than on what was asked.
bool toggle_login(const AutostartService& autostart) {
    bool was = registered(&autostart);
    Status changed = was ? autostart.disable() : autostart.enable();
    return changed.ok() ? !was : was;
}

void on_menu_item(framework::App& app, const TrayState& state, const std::string& id) {
    if (id == kOpenItem) {
        bring_main_window_forward(app);
    } else if (id == kLoginItem) {
        if (state.login) state.login->request(toggle_login, app.workers());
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

std::string tray_item_id(const config::Profile& profile) { return profile.own_name(kTrayId); }

Status create_tray(framework::App& app, LoginChange first_change,
                   std::shared_ptr<CaptureIndicator> capture,
                   std::shared_ptr<UserSettings> settings) {
    const auto& config = app.context<config::AppConfig>();
    auto* autostart = app.service<AutostartService>("autostart");
    auto state = std::make_shared<TrayState>();
    state->settings = std::move(settings);

    using Item = platform::MenuItem;
    platform::TrayOptions options;
    options.id = tray_item_id(config.profile);
    options.tooltip = config.display_name;
    options.icon = config.window_icon;
    options.menu = {
        {Item::Kind::normal, kOpenItem,
         // TRANSLATORS: tray menu item that shows the window; %s is the product name.
         i18n::format(i18n::tr("Open %s"), config.display_name.c_str()), true, false},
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
        badge->watch([state, &config](const services::badge::UnreadBadge& unread) {
            state->unread = unread;
            show_tray_state(*state, config);
        });
    }
    if (capture) {
        state->capture = capture->state();
        if (state->capture.any()) show_tray_state(*state, config);
        capture->watch([state, &config](const platform::CaptureState& now) {
            state->capture = now;
            show_tray_state(*state, config);
        });
    }
    if (autostart) {
        // Weak: the state holds the changes, which must not hold it back.
        std::weak_ptr<TrayState> weak = state;
        state->login = std::make_shared<LoginChanges>(*autostart, [&app, weak](bool mark) {
            app.run_on_main([weak, mark] {
                auto state = weak.lock();
                if (state && state->tray) state->tray->set_checked(kLoginItem, mark);
            });
        });
        if (first_change) state->login->request(std::move(first_change), app.workers());
    }
    // The application holds the icon until exit; nothing else keeps a handle to it.
    app.resources().add(std::move(tray));
    // Released before the icon: from then on the icon is left alone, and a change still
    // waiting for a worker is made now instead of being dropped with the pool's queue.
    struct FinishAtExit {
        std::shared_ptr<TrayState> state;
        explicit FinishAtExit(std::shared_ptr<TrayState> s) : state(std::move(s)) {}
        FinishAtExit(FinishAtExit&& other) noexcept : state(std::move(other.state)) {}
        ~FinishAtExit() {
            if (!state) return;
            state->tray = nullptr;
            if (state->login) state->login->run_pending();
        }
    };
    app.resources().add(FinishAtExit{state});
    return ok_status();
}

}  // namespace velmora::app
