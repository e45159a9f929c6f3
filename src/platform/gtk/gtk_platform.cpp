#include "platform/gtk/gtk_platform.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "i18n/i18n.h"
#include "platform/gtk/engine_tuning.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/gtk_color_scheme.h"
#include "platform/gtk/gtk_downloads.h"
#include "platform/gtk/gtk_launcher.h"
#include "platform/gtk/gtk_launcher_entry.h"
#include "platform/gtk/gtk_notifier.h"
#include "platform/gtk/gtk_tray.h"
#include "platform/gtk/gtk_window.h"
#include "platform/gtk/sandbox_probe.h"

namespace velmora::platform::gtk {
namespace {

// How long the main loop waits, at most, for the desktop's light or dark choice before the
// first window is made. The question was asked before gtk_init, and a running portal answers
// within milliseconds; one that is still being started by the bus answers later and is
// applied then, to the page already shown.
constexpr std::chrono::milliseconds kColorSchemeWait{200};

class GtkPlatform final : public Platform {
  public:
    explicit GtkPlatform(GtkPlatformOptions options)
        : options_(std::move(options)), main_thread_(std::this_thread::get_id()) {}

    ~GtkPlatform() override {
        // Both idle sources point at this object; a loop iterated after us must not run them.
        if (ready_source_) g_source_remove(ready_source_);
        {
            std::lock_guard lock(queue_mutex_);
            if (drain_source_) g_source_remove(drain_source_);
            drain_source_ = 0;
            queue_.clear();
        }
        windows_.clear();
        for (auto& [id, source] : timers_) g_source_remove(source);
        timers_.clear();
        if (network_monitor_) {
            g_signal_handlers_disconnect_by_data(network_monitor_, this);
            g_object_unref(network_monitor_);
        }
        remove_signal_sources();
    }

    void init(int argc, char** argv) override {
        // Normally done already, before the program's first thread.
        prepare_gtk_process(argc, argv, options_.program_name);
        // The sandbox's helper is tried while the display opens; its answer is read below.
        std::optional<SandboxProbe> probe;
        if (!sandbox_switched_off()) probe.emplace();
        // Asked before the display is opened, so the answer is usually in before the first
        // window is made. The environment is final by now: this starts a thread.
        color_scheme_ = std::make_unique<PortalColorScheme>();
        // The options were read by prepare_gtk_process: this only opens the display.
        const bool opened = gtk_init_check(&argc, &argv);
        if (!opened) throw std::runtime_error("cannot open the display");
        color_scheme_->attach_to_toolkit();
        // Without the sandbox the engine would end the program at its first page. Untrusted
        // content is never shown outside it unless the user said so with the engine's switch.
        if (std::string why = probe ? probe->failure() : ""; !why.empty()) {
            throw std::runtime_error(
                "the sandbox for web content cannot start: " + why +
                ". Velmora shows no web content without it. Install bubblewrap and "
                "xdg-dbus-proxy and allow unprivileged user namespaces; or set "
                "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 to run without it, with web pages "
                "able to reach all of your files");
        }
        // After gtk_init, which derives the class from the program name.
        if (!options_.program_class.empty()) gdk_set_program_class(options_.program_class.c_str());
        context_ = make_web_context();
    }

    int run(std::function<void()> on_ready) override {
        on_ready_ = std::move(on_ready);
        auto ready = [this] {
            ready_source_ = g_idle_add_full(
                G_PRIORITY_HIGH_IDLE,
                +[](gpointer self) -> gboolean {
                    auto* p = static_cast<GtkPlatform*>(self);
                    p->ready_source_ = 0;
                    if (p->on_ready_) p->on_ready_();
                    return G_SOURCE_REMOVE;
                },
                this, nullptr);
        };
        // The windows are made once the desktop's light or dark choice is applied, so that
        // neither they nor the first page show the other one first.
        if (color_scheme_)
            color_scheme_->when_settled(kColorSchemeWait, ready);
        else
            ready();
        if (!quit_requested_) gtk_main();
        return exit_code_;
    }

    void quit(int exit_code) override {
        post([this, exit_code] {
            exit_code_ = exit_code;
            quit_requested_ = true;
            if (gtk_main_level() > 0) gtk_main_quit();
        });
    }

    void post(std::function<void()> task) override {
        std::lock_guard lock(queue_mutex_);
        queue_.push_back(std::move(task));
        // One idle source at a time drains the whole queue, so tasks run in the order
        // posted; it is added under the lock so that the destructor can remove it.
        if (!drain_source_)
            drain_source_ = g_idle_add_full(G_PRIORITY_DEFAULT, &GtkPlatform::drain, this, nullptr);
    }

    bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }

    std::shared_ptr<Window> create_window(const WindowOptions& options) override {
        auto window = std::make_shared<GtkAppWindow>(options, context_.get());
        windows_.push_back(window);
        return window;
    }


    void allow_notifications(std::vector<std::string> origins) override {
        notification_origins_ = std::move(origins);
    }

    Notifier& notifier() override { return notifier_; }
    Launcher& launcher() override { return launcher_; }
    LauncherEntry& launcher_entry() override { return launcher_entry_; }

  protected:
    std::unique_ptr<Tray> create_tray_impl(const TrayOptions& options) override {
        return std::make_unique<GtkTray>(options);
    }

  public:

    uint64_t start_timer(std::chrono::milliseconds delay, std::function<void()> task) override {
        uint64_t id = ++last_timer_id_;
        auto* timer = new Timer{this, id, std::move(task)};
        guint interval = static_cast<guint>(std::max<int64_t>(0, delay.count()));
        timers_[id] = g_timeout_add_full(G_PRIORITY_DEFAULT, interval, &GtkPlatform::fire_timer,
                                         timer, [](gpointer t) { delete static_cast<Timer*>(t); });
        return id;
    }

    void cancel_timer(uint64_t id) override {
        auto it = timers_.find(id);
        if (it == timers_.end()) return;
        g_source_remove(it->second);
        timers_.erase(it);
    }

    void watch_network(std::function<void(bool)> changed) override {
        network_changed_ = std::move(changed);
        // Making the default monitor may ask NetworkManager over the system bus synchronously,
        // so it is made on a worker thread. Its signals still come on the main loop: it keeps
        // the context that was the thread's default when it was made, the global one there.
        GTask* task = g_task_new(nullptr, nullptr, &GtkPlatform::on_network_monitor, this);
        g_task_run_in_thread(task, [](GTask* t, gpointer, gpointer, GCancellable*) {
            g_task_return_pointer(t, g_object_ref(g_network_monitor_get_default()), g_object_unref);
        });
        g_object_unref(task);
    }

    void watch_exit_signals(std::function<void(const char*)> requested) override {
        exit_requested_ = std::move(requested);
        for (int signum : {SIGTERM, SIGINT, SIGHUP}) {
            auto* watch = new SignalWatch{this, signum};
            signal_sources_.push_back(
                g_unix_signal_add_full(G_PRIORITY_HIGH, signum, &GtkPlatform::on_exit_signal, watch,
                                       [](gpointer w) { delete static_cast<SignalWatch*>(w); }));
        }
    }

  private:
    struct Timer {
        GtkPlatform* platform;
        uint64_t id;
        std::function<void()> task;
    };
    struct SignalWatch {
        GtkPlatform* platform;
        int signum;
    };

    static gboolean fire_timer(gpointer data) {
        auto* timer = static_cast<Timer*>(data);
        timer->platform->timers_.erase(timer->id);
        auto task = std::move(timer->task);
        task();
        return G_SOURCE_REMOVE;  // frees `timer`
    }

    // Main thread, once the monitor exists. Not called when the loop ends first.
    static void on_network_monitor(GObject*, GAsyncResult* result, gpointer self) {
        auto* p = static_cast<GtkPlatform*>(self);
        p->network_monitor_ =
            static_cast<GNetworkMonitor*>(g_task_propagate_pointer(G_TASK(result), nullptr));
        if (!p->network_monitor_) return;
        g_signal_connect(p->network_monitor_, "network-changed",
                         G_CALLBACK(+[](GNetworkMonitor*, gboolean available, gpointer data) {
                             auto* platform = static_cast<GtkPlatform*>(data);
                             if (platform->network_changed_) platform->network_changed_(available);
                         }),
                         p);
    }

    // Runs from the main loop, not in the signal handler: GLib's handler only wakes the loop.
    static gboolean on_exit_signal(gpointer data) {
        auto* watch = static_cast<SignalWatch*>(data);
        GtkPlatform* p = watch->platform;
        const char* name = watch->signum == SIGTERM  ? "SIGTERM"
                           : watch->signum == SIGINT ? "SIGINT"
                                                     : "SIGHUP";
        // Removing the last source of a signal gives it back its default action, so a second
        // signal while the exit clean-up runs ends the process at once.
        p->remove_signal_sources();
        if (p->exit_requested_) p->exit_requested_(name);
        return G_SOURCE_REMOVE;
    }

    void remove_signal_sources() {
        auto sources = std::move(signal_sources_);
        signal_sources_.clear();
        if (sources.empty()) return;
        for (guint source : sources) {
            if (GSource* s = g_main_context_find_source_by_id(nullptr, source)) {
                if (!g_source_is_destroyed(s)) g_source_destroy(s);
            }
        }
        // GLib restores the default action when a signal's last source is finalised, which for
        // the source being dispatched happens only after it returns; do it now for all three.
        for (int signum : {SIGTERM, SIGINT, SIGHUP}) std::signal(signum, SIG_DFL);
    }

    static gboolean drain(gpointer self) {
        auto* p = static_cast<GtkPlatform*>(self);
        std::deque<std::function<void()>> tasks;
        {
            std::lock_guard lock(p->queue_mutex_);
            tasks.swap(p->queue_);
            p->drain_source_ = 0;  // work posted from now on needs a new source
        }
        for (auto& task : tasks) task();
        return G_SOURCE_REMOVE;
    }

    GObjectPtr<WebKitWebContext> make_web_context() {
        WebKitWebsiteDataManager* data = nullptr;
        if (!options_.web_data_dir.empty()) {
            data = webkit_website_data_manager_new(
                "base-data-directory", options_.web_data_dir.c_str(), "base-cache-directory",
                options_.web_cache_dir.empty() ? nullptr : options_.web_cache_dir.c_str(), nullptr);
        }
        GObjectPtr<WebKitWebContext> context(
            data ? webkit_web_context_new_with_website_data_manager(data)
                 : webkit_web_context_new());
        // Page content runs in the engine's sandbox (bubblewrap namespaces, a seccomp filter,
        // D-Bus only through xdg-dbus-proxy): a renderer exploit in a message reaches a
        // read-only system and none of the user's files. Before the first view, as the
        // engine requires.
        enable_sandbox(context.get());
        if (data) {
            // Without a persistent store WebKitGTK keeps cookies in memory only and the user
            // would be signed out at every start.
            if (!options_.cookie_file.empty()) {
                webkit_cookie_manager_set_persistent_storage(
                    webkit_website_data_manager_get_cookie_manager(data),
                    options_.cookie_file.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
            }
            g_object_unref(data);
        }
        if (!options_.local_scheme.empty() && options_.local_pages) {
            webkit_web_context_register_uri_scheme(context.get(), options_.local_scheme.c_str(),
                                                   &GtkPlatform::answer_local, this, nullptr);
            // The program's pages are its own: "local" keeps web content from linking to,
            // framing or fetching them, "display isolated" lets only pages of the same
            // scheme show them. The program loads them itself.
            WebKitSecurityManager* security =
                webkit_web_context_get_security_manager(context.get());
            const char* scheme = options_.local_scheme.c_str();
            webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
            webkit_security_manager_register_uri_scheme_as_local(security, scheme);
            webkit_security_manager_register_uri_scheme_as_display_isolated(security, scheme);
        }
        // The engine asks enchant for each language and keeps those with a dictionary
        // installed, while a window is shown.
        tune_spell_checking(context.get(), options_.spelling_languages);
        if (!options_.preferred_languages.empty()) {
            std::vector<const char*> tags;
            for (const auto& tag : options_.preferred_languages) tags.push_back(tag.c_str());
            tags.push_back(nullptr);
            webkit_web_context_set_preferred_languages(context.get(), tags.data());
        }
        // The engine asks once, before its first page, which origins may notify: known from
        // document start, so a page reads its real permission synchronously.
        g_signal_connect(context.get(), "initialize-notification-permissions",
                         G_CALLBACK(&GtkPlatform::initialize_notification_permissions), this);
        handle_downloads(context.get(), [this](WebKitWebView* view) -> const DownloadDecider* {
            for (const auto& window : windows_) {
                if (window->native_view() == view) return &window->download_decider();
            }
            return nullptr;
        });
        return context;
    }

    static void initialize_notification_permissions(WebKitWebContext* context, gpointer self) {
        auto* p = static_cast<GtkPlatform*>(self);
        GList* allowed = nullptr;
        for (const auto& origin : p->notification_origins_) {
            if (WebKitSecurityOrigin* o = webkit_security_origin_new_for_uri(origin.c_str()))
                allowed = g_list_append(allowed, o);
        }
        webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
        g_list_free_full(allowed, [](gpointer o) {
            webkit_security_origin_unref(static_cast<WebKitSecurityOrigin*>(o));
        });
    }

    void serve_local(const std::string& path, LocalResourceSource source) override {
        local_sources_[path] = std::move(source);
    }

    // The engine's own switch for machines where bubblewrap cannot run; it wins over
    // enabling the sandbox.
    static bool sandbox_switched_off() {
        const char* off = g_getenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS");
        return off && *off && std::string_view(off) != "0";
    }

    static void enable_sandbox(WebKitWebContext* context) {
        webkit_web_context_set_sandbox_enabled(context, TRUE);
        // Said at every start, so nobody runs without the sandbox unknowingly.
        if (sandbox_switched_off()) {
            std::fprintf(stderr, "%s",
                         i18n::tr("Velmora: WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS is set: web "
                                  "content runs without the engine's sandbox, with access to all "
                                  "of your files\n"));
        }
    }

    static void answer_local(WebKitURISchemeRequest* request, gpointer self) {
        auto* p = static_cast<GtkPlatform*>(self);
        const char* path_text = webkit_uri_scheme_request_get_path(request);
        std::string path = path_text ? path_text : "/";
        std::optional<LocalResource> page;
        if (auto source = p->local_sources_.find(path); source != p->local_sources_.end()) {
            page = source->second();
        } else if (auto asset = p->options_.local_pages(path)) {
            page = LocalResource{std::move(asset->mime_type), std::move(asset->bytes)};
        }
        if (!page) {
            GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            return;
        }
        GBytes* bytes = g_bytes_new(page->bytes.data(), page->bytes.size());
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(page->bytes.size()),
                                         page->mime_type.c_str());
        g_object_unref(stream);
        g_bytes_unref(bytes);
    }

    GtkPlatformOptions options_;
    std::map<std::string, LocalResourceSource> local_sources_;
    std::thread::id main_thread_;
    std::function<void()> on_ready_;
    int exit_code_ = 0;
    bool quit_requested_ = false;
    guint ready_source_ = 0;
    std::mutex queue_mutex_;
    std::deque<std::function<void()>> queue_;
    guint drain_source_ = 0;  // under queue_mutex_
    std::unique_ptr<PortalColorScheme> color_scheme_;
    GObjectPtr<WebKitWebContext> context_;
    std::vector<std::shared_ptr<GtkAppWindow>> windows_;
    std::vector<std::string> notification_origins_;
    GtkNotifier notifier_;
    GtkLauncher launcher_;
    GtkLauncherEntry launcher_entry_;
    uint64_t last_timer_id_ = 0;
    std::map<uint64_t, guint> timers_;
    GNetworkMonitor* network_monitor_ = nullptr;  // GIO's default, one reference of ours
    std::function<void(bool)> network_changed_;
    std::function<void(const char*)> exit_requested_;
    std::vector<guint> signal_sources_;
};

}  // namespace

void prepare_gtk_process(int argc, char** argv, const std::string& program_name) {
    static bool prepared = false;
    if (prepared) return;
    prepared = true;
    // GDK derives the windows' class from the program name as it reads its options.
    if (!program_name.empty()) g_set_prgname(program_name.c_str());
    tune_process_before_gtk_init();
    // The program set the locale from the environment before anything else; GTK would set
    // it again while it starts, by then with other threads running.
    gtk_disable_setlocale();
    // The toolkit's options and variables (GDK_GL among them) are read here, without
    // opening the display. A copy of the list: the program's own arguments stay as given.
    std::vector<char*> args(argv, argv + (argv ? argc : 0));
    args.push_back(nullptr);
    int count = static_cast<int>(args.size()) - 1;
    char** list = args.data();
    gtk_parse_args(&count, &list);
    tune_process_after_gtk_init();
    // The launch token was ours to use (GDK takes DESKTOP_STARTUP_ID itself and clears
    // it); programs we start later must not inherit a spent one.
    g_unsetenv("XDG_ACTIVATION_TOKEN");
}

std::unique_ptr<Platform> make_gtk_platform(GtkPlatformOptions options) {
    return std::make_unique<GtkPlatform>(std::move(options));
}

}  // namespace velmora::platform::gtk
