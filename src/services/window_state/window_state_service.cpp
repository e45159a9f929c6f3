#include "services/window_state/window_state_service.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "bridge/command_args.h"
#include "config/app_config.h"
#include "framework/app.h"
#include "platform/paths.h"

namespace velmora::services::window_state {

namespace {

// A window can be put back only where the user can reach it again: a strip across the top
// of the rectangle it will take, as tall as a title bar and at least this wide (or the
// whole width of a narrower window), must lie on one monitor. A corner pixel on a screen,
// or a title bar above the top of one, would leave it there for good.
constexpr int64_t kTitleStripHeight = 32;
constexpr int64_t kTitleStripWidth = 100;

struct Rect {
    int64_t x, y, width, height;
};

// Where restoring places the window before anything else: a maximised window goes to its
// earlier position with its earlier size, and is maximised on the monitor it lands on.
Rect placed_rectangle(const WindowState& s) {
    if (s.maximized) return {s.prev_x, s.prev_y, s.width, s.height};
    return {s.x, s.y, s.width, s.height};
}

bool title_strip_on_a_monitor(const Rect& r, const std::vector<platform::MonitorRect>& monitors) {
    if (r.width <= 0) return false;
    const int64_t strip_height = std::clamp<int64_t>(r.height, 1, kTitleStripHeight);
    const int64_t needed_width = std::min(r.width, kTitleStripWidth);
    for (const auto& m : monitors) {
        const int64_t left = std::max<int64_t>(r.x, m.x);
        const int64_t right = std::min<int64_t>(r.x + r.width, int64_t{m.x} + m.width);
        const bool strip_inside_vertically =
            r.y >= m.y && r.y + strip_height <= int64_t{m.y} + m.height;
        if (strip_inside_vertically && right - left >= needed_width) return true;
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
    app_ = &app;
    // A missing or unreadable file is the normal first start: begin with nothing.
    if (auto dir = directory(app)) {
        if (auto states = read_state_file(*dir + "/" + options_.filename)) {
            std::lock_guard lock(cache_mutex_);
            cache_ = std::move(*states);
            // What the file already says needs no writing until something changes.
            if (auto text = render_state_file(cache_)) last_handed_ = text.value();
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
        // A place no longer reachable (its monitor was removed, or only an edge of the
        // window would show) keeps the window where the window layer puts it.
        std::optional<platform::Position> target;
        if (f & flags::position) {
            const Rect placed = placed_rectangle(s);
            if (title_strip_on_a_monitor(placed, window.monitors()))
                target = platform::Position{static_cast<int32_t>(placed.x),
                                            static_cast<int32_t>(placed.y)};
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
    {
        std::lock_guard lock(cache_mutex_);
        cache_.try_emplace(window.label(), WindowState{});
    }
    // A window created shown after a run that ended hidden is shown without any show
    // request, so no event tells about it: its visibility is recorded now, or a session
    // that ends without clean-up would leave the next start at login hidden. Nothing is
    // written when the file already says so.
    if (options_.flags & flags::visible) save_now(flags::visible);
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
    // Shown or hidden (closed to the tray): written at once, as the session may end any time
    // now. A window just shown has not heard back from the window system yet about its
    // state, so only its visibility is taken from it; a hidden one is read whole.
    if (event.kind == WindowEventKind::shown) {
        if (options_.flags & flags::visible) save_now(flags::visible);
        return;
    }
    if (event.kind == WindowEventKind::hidden) {
        save_now(options_.flags);
        return;
    }
    const uint32_t f = usable_flags(window, options_.flags);
    const bool moved = event.kind == WindowEventKind::moved && (f & flags::position);
    const bool resized = event.kind == WindowEventKind::resized && (f & flags::size);
    if (!moved && !resized) return;

    if (settles_restore(window.label(), event)) return;
    // Also when the report itself is not recorded: maximising or minimising changes the
    // state all the same, and the refresh before the write reads it.
    save_later();
    if (window.is_minimized()) return;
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

bool WindowStateService::restoring(const std::string& label) const {
    auto it = restore_guards_.find(label);
    return it != restore_guards_.end() && now() < it->second.until;
}

void WindowStateService::save_later() {
    if (loop_ended_ || !app_) return;
    auto& platform = app_->platform();
    if (save_timer_) platform.cancel_timer(save_timer_);
    save_timer_ = platform.start_timer(options_.save_delay, [this] {
        save_timer_ = 0;
        save_now(options_.flags);
    });
}

void WindowStateService::save_now(uint32_t f) {
    if (loop_ended_ || !app_) return;
    // This write covers whatever the timer was waiting for.
    if (save_timer_) {
        app_->platform().cancel_timer(save_timer_);
        save_timer_ = 0;
    }
    for (const auto& [label, window] : app_->windows().all()) {
        uint32_t usable = usable_flags(*window, f);
        // The toolkit is still carrying out the restore: its geometry is not the one to keep.
        if (restoring(label)) usable &= ~(flags::size | flags::position);
        std::lock_guard lock(cache_mutex_);
        auto it = cache_.find(label);
        if (it != cache_.end()) refresh_locked(*window, it->second, usable);
    }
    auto taken = snapshot();
    if (!taken) return;
    {
        std::lock_guard lock(waiting_mutex_);
        if (taken.value().text == last_handed_) return;  // the file has it, or will
        last_handed_ = taken.value().text;
        waiting_ = std::move(taken.value());
        if (write_scheduled_) return;  // the task on its way takes this one
        write_scheduled_ = true;
    }
    // fsync may take long on a busy disk: never on the main thread.
    auto task = [this] { write_waiting(); };
    if (options_.background)
        options_.background(task);
    else
        app_->workers().submit(task);
}

Result<WindowStateService::Snapshot> WindowStateService::snapshot() {
    std::lock_guard lock(cache_mutex_);
    auto text = render_state_file(cache_);
    if (!text) return Error{text.error()};
    return Snapshot{std::move(text.value()), ++snapshots_taken_};
}

void WindowStateService::write_waiting() {
    std::optional<Snapshot> taken;
    {
        std::lock_guard lock(waiting_mutex_);
        write_scheduled_ = false;
        taken = std::exchange(waiting_, std::nullopt);
    }
    if (!taken) return;
    if (!write(*taken)) {
        // Not in the file after all: the next change of any kind tries again.
        std::lock_guard lock(waiting_mutex_);
        if (last_handed_ == taken->text) last_handed_.clear();
    }
}

Status WindowStateService::write(const Snapshot& taken) {
    auto dir = directory(*app_);
    if (!dir) return Error{"could not determine the application data directory"};
    std::lock_guard file_lock(file_mutex_);
    // A write that waited behind a later one (the exit's, say) must not undo it.
    if (taken.number <= written_) return ok_status();
    Status status = write_file_replacing(*dir, *dir + "/" + options_.filename, taken.text);
    if (status) written_ = taken.number;
    return status;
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
    if (!directory(app)) return Error{"could not determine the application data directory"};
    // Without the windows' current state (the loop has ended) the file keeps what it has.
    Status refreshed = refresh_open_windows(app, f);
    if (!refreshed) return refreshed;
    auto taken = snapshot();
    if (!taken) return Error{taken.error()};
    return write(taken.value());
}

void WindowStateService::on_loop_ended(framework::App& app) {
    // No more writes in the background: the exit clean-up writes the final state itself.
    loop_ended_ = true;
    if (save_timer_) {
        app.platform().cancel_timer(save_timer_);
        save_timer_ = 0;
    }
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
