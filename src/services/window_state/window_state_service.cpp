#include "services/window_state/window_state_service.h"

#include <memory>

#include "bridge/command_args.h"
#include "config/app_config.h"
#include "framework/app.h"
#include "platform/paths.h"

namespace velmora::services::window_state {

namespace {

bool any_corner_on_a_monitor(const WindowState& s, const std::vector<platform::MonitorRect>& monitors) {
    const int64_t left = s.x, top = s.y;
    const int64_t right = left + s.width, bottom = top + s.height;
    const int64_t corners[4][2] = {{left, top}, {right, top}, {left, bottom}, {right, bottom}};
    for (const auto& m : monitors) {
        for (const auto& c : corners) {
            if (m.contains(c[0], c[1])) return true;
        }
    }
    return false;
}

// Where the window system keeps positions to itself (Wayland) the position is neither read
// nor applied: the stored one stays as the file had it, so a later X11 session still finds
// it, and restoring there leaves placement to the compositor.
uint32_t usable_flags(const platform::Window& window, uint32_t f) {
    return window.can_position() ? f : f & ~flags::position;
}

Result<uint32_t> checked_flags(const bridge::CommandArgs& args, uint32_t fallback) {
    auto requested = args.optional_u32("flags");
    if (!requested) return Error{requested.error()};
    uint32_t f = requested.value().value_or(fallback);
    if (f & ~flags::all) return Error{"Invalid state flags bits: " + std::to_string(f)};
    return f;
}

}  // namespace

WindowStateService::WindowStateService(WindowStateOptions options)
    : framework::Service(kServiceName), options_(std::move(options)) {}

std::optional<std::string> WindowStateService::directory(framework::App& app) const {
    if (options_.directory) return options_.directory(app);
    return platform::paths::app_data_dir(app.context<config::AppConfig>().identifier);
}

Status WindowStateService::initialize(framework::App& app) {
    // A missing or unreadable file is the normal first start: begin with nothing.
    if (auto dir = directory(app)) {
        if (auto states = read_state_file(*dir + "/" + options_.filename)) {
            std::lock_guard lock(cache_mutex_);
            cache_ = std::move(*states);
        }
    }
    return ok_status();
}

std::optional<WindowState> WindowStateService::cached(const std::string& label) const {
    std::lock_guard lock(cache_mutex_);
    auto it = cache_.find(label);
    if (it == cache_.end()) return std::nullopt;
    return it->second;
}

std::chrono::steady_clock::time_point WindowStateService::now() const {
    return options_.now ? options_.now() : std::chrono::steady_clock::now();
}

Status WindowStateService::restore(platform::Window& window, uint32_t f) {
    f = usable_flags(window, f);
    std::unique_lock lock(cache_mutex_);
    auto it = cache_.find(window.label());
    if (it != cache_.end() && !it->second.is_default()) {
        const WindowState s = it->second;
        // A rectangle left entirely off the current monitors (a display was removed) keeps
        // the window where the window layer put it rather than somewhere unreachable.
        std::optional<platform::Position> target;
        if ((f & flags::position) && any_corner_on_a_monitor(s, window.monitors())) {
            target = s.maximized ? platform::Position{s.prev_x, s.prev_y}
                                 : platform::Position{s.x, s.y};
        }
        std::optional<platform::Size> size;
        if (f & flags::size) size = platform::Size{s.width, s.height};
        // Armed before the first request, as a toolkit may also report at once.
        if (target || size) {
            restore_guards_[window.label()] =
                RestoreGuard{target, size, now() + options_.restore_settle_time};
        }
        // The requests below may report events at once, and the tracker locks the cache.
        lock.unlock();
        if (f & flags::decorations) window.set_decorations(s.decorated);
        if (target) window.set_outer_position(*target);
        if (size) window.set_inner_size(*size);
        if ((f & flags::maximized) && s.maximized) window.maximize();
        if (f & flags::fullscreen) window.set_fullscreen(s.fullscreen);
        if ((f & flags::visible) && s.visible) {
            window.show();
            window.set_focus();
        }
        return ok_status();
    }

    WindowState s;
    if (f & flags::size) {
        auto size = window.inner_size();
        s.width = size.width;
        s.height = size.height;
    }
    if (f & flags::position) {
        auto p = window.outer_position();
        s.x = s.prev_x = p.x;
        s.y = s.prev_y = p.y;
    }
    if (f & flags::maximized) s.maximized = window.is_maximized();
    if (f & flags::visible) s.visible = window.is_visible();
    if (f & flags::decorations) s.decorated = window.is_decorated();
    if (f & flags::fullscreen) s.fullscreen = window.is_fullscreen();
    cache_[window.label()] = s;
    lock.unlock();
    // Nothing saved yet counts as "was visible": even a hidden start shows the window.
    if (f & flags::visible) {
        window.show();
        window.set_focus();
    }
    return ok_status();
}

void WindowStateService::on_window_created(framework::App&, platform::Window& window) {
    // Tracked first, so that the restore's own reports are seen however early they come.
    track(window);
    restore(window, options_.flags);  // errors at creation are dropped
    std::lock_guard lock(cache_mutex_);
    cache_.try_emplace(window.label(), WindowState{});
}

void WindowStateService::track(platform::Window& window) {
    // The platform keeps its windows until exit and the service outlives the loop.
    window.add_listener([this, &window](platform::WindowEvent& event) { on_event(window, event); });
}

void WindowStateService::on_event(platform::Window& window, platform::WindowEvent& event) {
    using platform::WindowEventKind;
    if (event.kind == WindowEventKind::close_requested) {
        std::lock_guard lock(cache_mutex_);
        auto it = cache_.find(window.label());
        if (it != cache_.end()) refresh_locked(window, it->second, usable_flags(window, options_.flags));
        return;
    }
    const uint32_t f = usable_flags(window, options_.flags);
    const bool moved = event.kind == WindowEventKind::moved && (f & flags::position);
    const bool resized = event.kind == WindowEventKind::resized && (f & flags::size);
    if (!moved && !resized) return;

    if (settles_restore(window.label(), event) || window.is_minimized()) return;
    if (resized && window.is_decorated() && window.is_resizable() && window.is_maximized()) return;

    std::lock_guard lock(cache_mutex_);
    auto it = cache_.find(window.label());
    if (it == cache_.end()) return;
    WindowState& s = it->second;
    if (moved) {
        s.prev_x = s.x;
        s.prev_y = s.y;
        s.x = event.position.x;
        s.y = event.position.y;
    } else {
        s.width = event.size.width;
        s.height = event.size.height;
    }
}

bool WindowStateService::settles_restore(const std::string& label,
                                         const platform::WindowEvent& event) {
    auto it = restore_guards_.find(label);
    if (it == restore_guards_.end()) return false;
    RestoreGuard& guard = it->second;
    if (now() >= guard.until) {
        restore_guards_.erase(it);
        return false;
    }
    if (event.kind == platform::WindowEventKind::moved && guard.position == event.position) {
        guard.position.reset();
    } else if (event.kind == platform::WindowEventKind::resized && guard.size == event.size) {
        guard.size.reset();
    }
    if (!guard.position && !guard.size) restore_guards_.erase(it);
    return true;
}

void WindowStateService::refresh_locked(platform::Window& window, WindowState& s, uint32_t f) {
    const bool geometry = f & (flags::size | flags::position);
    const bool is_maximized = (geometry || (f & flags::maximized)) && window.is_maximized();
    const bool is_minimized = geometry && window.is_minimized();
    if (f & flags::maximized) s.maximized = is_maximized;
    if (f & flags::fullscreen) s.fullscreen = window.is_fullscreen();
    if (f & flags::decorations) s.decorated = window.is_decorated();
    if (f & flags::visible) s.visible = window.is_visible();
    // A maximised or minimised window's geometry is not the one to come back to.
    if ((f & flags::size) && !is_maximized && !is_minimized) {
        auto size = window.inner_size();
        if (size.width != 0 && size.height != 0) {
            s.width = size.width;
            s.height = size.height;
        }
    }
    if ((f & flags::position) && !is_maximized && !is_minimized) {
        auto p = window.outer_position();
        s.x = p.x;
        s.y = p.y;
    }
}

Status WindowStateService::refresh_open_windows(framework::App& app, uint32_t f) {
    return app.main_thread().call([&] {
        for (const auto& [label, window] : app.windows().all()) {
            std::lock_guard lock(cache_mutex_);
            auto it = cache_.find(label);
            if (it != cache_.end()) refresh_locked(*window, it->second, usable_flags(*window, f));
        }
    });
}

Status WindowStateService::save(framework::App& app, uint32_t f) {
    auto dir = directory(app);
    if (!dir) return Error{"could not determine the application data directory"};
    // Without the windows' current state (the loop has ended) the file keeps what it has.
    Status refreshed = refresh_open_windows(app, f);
    if (!refreshed) return refreshed;

    std::lock_guard file_lock(file_mutex_);
    Result<std::string> text = [&] {
        std::lock_guard lock(cache_mutex_);
        return render_state_file(cache_);
    }();
    if (!text) return Error{text.error()};
    return write_file_replacing(*dir, *dir + "/" + options_.filename, text.value());
}

void WindowStateService::on_exit(framework::App& app) {
    save(app, options_.flags);  // nothing to tell anyone at exit
}

std::optional<framework::CommandResult> WindowStateService::handle_command(
    framework::App& app, const framework::CommandCall& call) {
    using framework::CommandResult;
    if (call.command == "filename") return CommandResult(nlohmann::json(options_.filename));

    bridge::CommandArgs args(call);
    if (call.command == "save_window_state") {
        auto f = checked_flags(args, options_.flags);
        if (!f) return CommandResult::reject(f.error());
        Status saved = save(app, f.value());
        if (!saved) return CommandResult::reject(saved.error());
        return CommandResult(nullptr);
    }

    if (call.command == "restore_state") {
        auto label = args.required_string("label");
        if (!label) return CommandResult::reject(label.error());
        auto f = checked_flags(args, options_.flags);
        if (!f) return CommandResult::reject(f.error());
        auto window = app.windows().find(label.value());
        if (!window) return CommandResult::reject("Couldn't find window with label: " + label.value());
        auto restored = app.main_thread().call([&] { return restore(*window, f.value()); });
        if (!restored) return CommandResult::reject(restored.error());
        if (!restored.value()) return CommandResult::reject(restored.value().error());
        return CommandResult(nullptr);
    }
    return std::nullopt;
}

}  // namespace velmora::services::window_state
