#pragma once
// An in-memory platform for unit tests: windows, tray and notifier record what they are
// asked to do; the "main loop" is a queue the test drains.
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace velmora::testing {

class FakeWebView : public platform::WebView {
  public:
    std::string current_url() const override { return url; }
    void load_url(const std::string& u) override {
        url = u;
        loads.push_back(u);
    }
    void evaluate_script(const std::string& s) override { scripts_run.push_back(s); }
    void reload() override { ++reloads; }
    void set_zoom(double level) override { zoom_level = level; }
    double zoom() const override { return zoom_level; }
    int reloads = 0;
    double zoom_level = 1.0;
    std::string url;
    std::vector<std::string> loads;
    std::vector<std::string> scripts_run;
};

class FakeWindow : public platform::Window {
  public:
    explicit FakeWindow(platform::WindowOptions o) : options(std::move(o)) {
        title = options.title;
        visible = options.visible;
        size = options.inner_size;
        view.url = options.url;
    }
    const std::string& label() const override { return options.label; }
    void set_title(const std::string& t) override { title = t; }
    void show() override {
        calls.push_back("show");
        const bool was = std::exchange(visible, true);
        if (!was) fire({platform::WindowEventKind::shown});
    }
    void hide() override {
        calls.push_back("hide");
        const bool was = std::exchange(visible, false);
        if (was) fire({platform::WindowEventKind::hidden});
    }
    void unminimize() override {
        calls.push_back("unminimize");
        minimized = false;
    }
    void set_focus() override {
        calls.push_back("set_focus");
        focused = visible && !minimized;
    }
    void set_focus_with_token(const std::string& token) override {
        activation_tokens.push_back(token);
        set_focus();
    }
    bool is_visible() const override { return visible; }
    bool is_minimized() const override { return minimized; }
    bool is_maximized() const override { return maximized; }
    bool is_fullscreen() const override { return fullscreen; }
    bool is_decorated() const override { return decorated; }
    bool is_resizable() const override { return resizable; }
    bool can_position() const override { return positionable; }
    platform::Size inner_size() const override { return size; }
    platform::Position outer_position() const override { return position; }
    void set_outer_position(platform::Position p) override {
        calls.push_back("set_outer_position");
        requested_position = p;
        if (geometry_reports == Reports::at_once) report_geometry();
    }
    void set_inner_size(platform::Size s) override {
        calls.push_back("set_inner_size");
        requested_size = s;
        if (geometry_reports == Reports::at_once) report_geometry();
    }
    // Carries out the moves and resizes asked for since the last report and reports them
    // as moved and resized events, as the toolkit does when the window system answers.
    void report_geometry() {
        if (requested_position) {
            position = *std::exchange(requested_position, std::nullopt);
            fire({platform::WindowEventKind::moved, position, size});
        }
        if (requested_size) {
            size = *std::exchange(requested_size, std::nullopt);
            fire({platform::WindowEventKind::resized, position, size});
        }
    }
    void maximize() override {
        calls.push_back("maximize");
        maximized = true;
    }
    void set_fullscreen(bool f) override {
        calls.push_back("set_fullscreen");
        fullscreen = f;
    }
    void set_decorations(bool d) override {
        calls.push_back("set_decorations");
        decorated = d;
    }
    std::vector<platform::MonitorRect> monitors() const override { return monitor_list; }
    void add_listener(platform::WindowListener l) override { listeners.push_back(std::move(l)); }
    platform::WebView& web_view() override { return view; }

    // The engine's page events, delivered as the toolkit would.
    void commit(const std::string& u) {
        view.url = u;
        if (options.page_events.committed) options.page_events.committed(u);
    }
    bool fail_load(platform::LoadFailure failure) {
        return options.page_events.load_failed && options.page_events.load_failed(failure);
    }
    void lose_process(platform::PageGoneReason reason) {
        if (options.page_events.process_gone) options.page_events.process_gone(reason);
    }

    // Delivers an event to the listeners as the toolkit would.
    platform::WindowEvent fire(platform::WindowEvent event) {
        for (auto& l : listeners) l(event);
        return event;
    }

    platform::WindowOptions options;
    std::string title;  // as the window shows it now
    FakeWebView view;
    std::vector<std::string> calls;
    std::vector<std::string> activation_tokens;  // each set_focus_with_token, in order
    std::vector<platform::WindowListener> listeners;
    std::vector<platform::MonitorRect> monitor_list{{0, 0, 1920, 1080}};
    bool visible = false, minimized = false, maximized = false, fullscreen = false;
    bool decorated = true, resizable = true, focused = false;
    bool positionable = true;
    platform::Size size;
    platform::Position position;
    // at_once: a move or resize is carried out and reported inside the call; later: only by
    // report_geometry(), the window keeps its old geometry until then (as under X11).
    enum class Reports { at_once, later };
    Reports geometry_reports = Reports::at_once;
    std::optional<platform::Position> requested_position;
    std::optional<platform::Size> requested_size;
};

class FakeTray : public platform::Tray {
  public:
    explicit FakeTray(platform::TrayOptions o) : options(std::move(o)) {
        for (auto& item : options.menu) checked[item.id] = item.checked;
    }
    void set_checked(const std::string& id, bool value) override {
        checked[id] = value;
        marks.emplace_back(id, value);
    }
    void set_icon(const platform::RgbaImage& icon) override { options.icon = icon; }
    void set_tooltip_impl(const std::string& tooltip) override { options.tooltip = tooltip; }
    // The menu entry of that id as the tray was made with it; null when there is none.
    // Tests find entries by id: a new entry moves the others.
    const platform::MenuItem* item(const std::string& id) const {
        for (const auto& entry : options.menu) {
            if (entry.kind != platform::MenuItem::Kind::separator && entry.id == id) return &entry;
        }
        return nullptr;
    }
    // The ids of the entries, in menu order; a separator is "-".
    std::vector<std::string> item_ids() const {
        std::vector<std::string> ids;
        for (const auto& entry : options.menu) {
            ids.push_back(entry.kind == platform::MenuItem::Kind::separator ? "-" : entry.id);
        }
        return ids;
    }
    platform::TrayOptions options;
    std::map<std::string, bool> checked;
    std::vector<std::pair<std::string, bool>> marks;  // every set_checked, in order
};

class FakeNotifier : public platform::Notifier {
  public:
    platform::NotificationId post(platform::NotificationRequest request,
                                  platform::NotificationCallback cb) override {
        std::lock_guard lock(mutex);
        posted.push_back({std::move(request), std::move(cb), ++last_id});
        return last_id;
    }
    void close(platform::NotificationId id) override {
        std::lock_guard lock(mutex);
        closed.push_back(id);
    }
    void adopt_engine_notifications(platform::EngineNotificationRules rules) override {
        std::lock_guard lock(mutex);
        engine_rules = std::move(rules);
    }
    struct Posted {
        platform::NotificationRequest request;
        platform::NotificationCallback callback;
        platform::NotificationId id = 0;
    };
    std::mutex mutex;
    std::vector<Posted> posted;
    std::vector<platform::NotificationId> closed;
    std::optional<platform::EngineNotificationRules> engine_rules;
    platform::NotificationId last_id = 0;
};

class FakeLauncher : public platform::Launcher {
  public:
    // How a launch answers: at once (inside the call), on a later turn of the main loop (as
    // the desktop launcher does), never (the callback is kept unanswered), or dropped (the
    // callback is destroyed unanswered, as when the launcher goes away).
    enum class Answer { at_once, later, never, dropped };

    void open(const std::string& target, const std::optional<std::string>& program,
              platform::LaunchDone done) override {
        std::unique_lock lock(mutex);
        opened.push_back({target, program});
        answer(lock, std::move(done));
    }
    void reveal(const std::vector<std::string>& paths, const std::string& activation_token,
                platform::LaunchDone done) override {
        std::unique_lock lock(mutex);
        revealed.push_back(paths);
        reveal_tokens.push_back(activation_token);
        answer(lock, std::move(done));
    }
    size_t launches() {
        std::lock_guard lock(mutex);
        return opened.size() + revealed.size();
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> opened;
    std::vector<std::vector<std::string>> revealed;
    std::vector<std::string> reveal_tokens;  // the activation token of each reveal
    std::vector<std::thread::id> threads;    // the thread each launch was started on
    std::optional<std::string> fail_with;
    Answer mode = Answer::at_once;
    std::function<void(std::function<void()>)> post_later;  // set by the platform
    std::vector<platform::LaunchDone> unanswered;
    std::mutex mutex;

  private:
    void answer(std::unique_lock<std::mutex>& lock, platform::LaunchDone done) {
        threads.push_back(std::this_thread::get_id());
        auto result = fail_with;
        switch (mode) {
            case Answer::at_once:
                lock.unlock();
                if (done) done(result);
                break;
            case Answer::later:
                post_later([done = std::move(done), result] {
                    if (done) done(result);
                });
                break;
            case Answer::never:
                unanswered.push_back(std::move(done));
                break;
            case Answer::dropped:
                break;
        }
    }
};

class FakeLauncherEntry : public platform::LauncherEntry {
  public:
    void update(const platform::LauncherEntryState& state) override { updates.push_back(state); }
    std::vector<platform::LauncherEntryState> updates;
};

class FakePlatform : public platform::Platform {
  public:
    FakePlatform() {
        launcher_.post_later = [this](std::function<void()> task) { post(std::move(task)); };
    }
    void init(int, char**) override { initialised = true; }
    // Runs what was posted before (and while) the loop starts, then on_ready, then every
    // posted task until quit() or the queue is empty, in GLib's order: posted work has the
    // default priority, the ready hook the lower high-idle one. Work still queued when the
    // loop ends stays queued, as with a real toolkit.
    int run(std::function<void()> on_ready) override {
        if (!run_queued()) return exit_code;
        on_ready();
        run_queued();
        return exit_code;
    }
    // Runs queued work in order until the queue is empty (true) or quit() is called (false).
    bool run_queued() {
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard lock(mutex);
                if (quit_called) return false;
                if (queue.empty()) return true;
                task = std::move(queue.front());
                queue.pop_front();
            }
            task();
        }
    }
    void quit(int code) override {
        std::lock_guard lock(mutex);
        exit_code = code;
        quit_called = true;
    }
    void post(std::function<void()> task) override {
        std::lock_guard lock(mutex);
        queue.push_back(std::move(task));
    }
    bool on_main_thread() const override { return std::this_thread::get_id() == main_thread; }
    std::shared_ptr<platform::Window> create_window(const platform::WindowOptions& o) override {
        if (fail_window) throw std::runtime_error(*fail_window);
        auto w = std::make_shared<FakeWindow>(o);
        w->positionable = windows_positionable;
        windows.push_back(w);
        return w;
    }
    std::unique_ptr<platform::Tray> create_tray_impl(const platform::TrayOptions& o) override {
        if (fail_tray) throw std::runtime_error(*fail_tray);
        auto t = std::make_unique<FakeTray>(o);
        last_tray = t.get();
        return t;
    }
    void serve_local(const std::string& path, platform::LocalResourceSource source) override {
        local_sources[path] = std::move(source);
    }
    // What a local page fetching `path` would receive; nullopt when nothing serves it.
    std::optional<platform::LocalResource> fetch_local(const std::string& path) const {
        auto it = local_sources.find(path);
        if (it == local_sources.end()) return std::nullopt;
        return it->second();
    }
    void allow_notifications(std::vector<std::string> origins) override {
        notification_origins = std::move(origins);
    }
    std::vector<std::string> notification_origins;
    platform::Notifier& notifier() override { return notifier_; }
    platform::Launcher& launcher() override { return launcher_; }
    platform::LauncherEntry& launcher_entry() override { return launcher_entry_; }

    // Timers run on a clock the test moves with advance().
    uint64_t start_timer(std::chrono::milliseconds delay, std::function<void()> task) override {
        uint64_t id = ++last_timer_id;
        timers[id] = {now + delay, std::move(task)};
        return id;
    }
    void cancel_timer(uint64_t id) override { timers.erase(id); }
    // Moves the clock forward, running every timer that falls due, earliest first.
    void advance(std::chrono::milliseconds by) {
        const auto until = now + by;
        for (;;) {
            auto next = timers.end();
            for (auto it = timers.begin(); it != timers.end(); ++it) {
                if (it->second.due <= until &&
                    (next == timers.end() || it->second.due < next->second.due))
                    next = it;
            }
            if (next == timers.end()) break;
            now = next->second.due;
            auto task = std::move(next->second.task);
            timers.erase(next);
            task();
        }
        now = until;
    }
    // The delay left on the earliest pending timer, if any.
    std::optional<std::chrono::milliseconds> next_timer_in() const {
        std::optional<std::chrono::milliseconds> best;
        for (const auto& [id, t] : timers) {
            if (!best || t.due - now < *best) best = t.due - now;
        }
        return best;
    }

    void watch_network(std::function<void(bool)> changed) override {
        network_changed = std::move(changed);
    }
    void watch_exit_signals(std::function<void(const char*)> requested) override {
        exit_signal = std::move(requested);
    }

    // Runs queued main-thread work, including work queued while draining.
    void drain() {
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard lock(mutex);
                if (queue.empty()) return;
                task = std::move(queue.front());
                queue.pop_front();
            }
            task();
        }
    }

    struct Timer {
        std::chrono::milliseconds due;
        std::function<void()> task;
    };
    std::chrono::milliseconds now{0};
    uint64_t last_timer_id = 0;
    std::map<uint64_t, Timer> timers;
    std::map<std::string, platform::LocalResourceSource> local_sources;
    std::function<void(bool)> network_changed;
    std::function<void(const char*)> exit_signal;

    std::thread::id main_thread = std::this_thread::get_id();
    std::mutex mutex;
    std::deque<std::function<void()>> queue;
    std::vector<std::shared_ptr<FakeWindow>> windows;
    FakeTray* last_tray = nullptr;
    FakeNotifier notifier_;
    FakeLauncher launcher_;
    FakeLauncherEntry launcher_entry_;
    std::optional<std::string> fail_window, fail_tray;
    bool initialised = false, quit_called = false;
    bool windows_positionable = true;  // false: windows as under Wayland
    int exit_code = 0;
};

}  // namespace velmora::testing
