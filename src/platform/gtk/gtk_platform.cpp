#include "platform/gtk/gtk_platform.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/gtk/engine_tuning.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/gtk_launcher.h"
#include "platform/gtk/gtk_notifier.h"
#include "platform/gtk/gtk_tray.h"
#include "platform/gtk/gtk_window.h"

namespace velmora::platform::gtk {
namespace {

class GtkPlatform final : public Platform {
public:
    explicit GtkPlatform(GtkPlatformOptions options)
        : options_(std::move(options)), main_thread_(std::this_thread::get_id()) {}

    ~GtkPlatform() override {
        windows_.clear();
    }

    void init(int argc, char** argv) override {
        if (!options_.program_name.empty()) g_set_prgname(options_.program_name.c_str());
        tune_process_before_gtk_init();
        const bool opened = gtk_init_check(&argc, &argv);
        tune_process_after_gtk_init();
        if (!opened) throw std::runtime_error("cannot open the display");
        // After gtk_init, which derives the class from the program name.
        if (!options_.program_class.empty()) gdk_set_program_class(options_.program_class.c_str());
        context_ = make_web_context();
    }

    int run(std::function<void()> on_ready) override {
        on_ready_ = std::move(on_ready);
        g_idle_add_full(G_PRIORITY_HIGH_IDLE,
                        +[](gpointer self) -> gboolean {
                            auto* p = static_cast<GtkPlatform*>(self);
                            if (p->on_ready_) p->on_ready_();
                            return G_SOURCE_REMOVE;
                        },
                        this, nullptr);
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
        bool wake;
        {
            std::lock_guard lock(queue_mutex_);
            wake = queue_.empty();
            queue_.push_back(std::move(task));
        }
        // One idle source drains the whole queue, so tasks run in the order posted.
        if (wake) g_idle_add_full(G_PRIORITY_DEFAULT, &GtkPlatform::drain, this, nullptr);
    }

    bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }

    std::shared_ptr<Window> create_window(const WindowOptions& options) override {
        auto window = std::make_shared<GtkAppWindow>(options, context_.get(), [this] { quit(0); });
        windows_.push_back(window);
        return window;
    }

    std::unique_ptr<Tray> create_tray(const TrayOptions& options) override {
        return std::make_unique<GtkTray>(options);
    }

    Notifier& notifier() override { return notifier_; }
    Launcher& launcher() override { return launcher_; }

private:
    static gboolean drain(gpointer self) {
        auto* p = static_cast<GtkPlatform*>(self);
        std::deque<std::function<void()>> tasks;
        {
            std::lock_guard lock(p->queue_mutex_);
            tasks.swap(p->queue_);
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
            data ? webkit_web_context_new_with_website_data_manager(data) : webkit_web_context_new());
        if (data) {
            // Without a persistent store WebKitGTK keeps cookies in memory only and the user
            // would be signed out at every start.
            std::string cookies = options_.web_data_dir + "/cookies.sqlite";
            webkit_cookie_manager_set_persistent_storage(
                webkit_website_data_manager_get_cookie_manager(data), cookies.c_str(),
                WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
            g_object_unref(data);
        }
        if (!options_.local_scheme.empty() && options_.local_pages) {
            webkit_web_context_register_uri_scheme(context.get(), options_.local_scheme.c_str(),
                                                   &GtkPlatform::serve_local, this, nullptr);
            webkit_security_manager_register_uri_scheme_as_secure(
                webkit_web_context_get_security_manager(context.get()), options_.local_scheme.c_str());
        }
        return context;
    }

    static void serve_local(WebKitURISchemeRequest* request, gpointer self) {
        auto* p = static_cast<GtkPlatform*>(self);
        const char* path = webkit_uri_scheme_request_get_path(request);
        auto page = p->options_.local_pages(path ? path : "/");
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
    std::thread::id main_thread_;
    std::function<void()> on_ready_;
    int exit_code_ = 0;
    bool quit_requested_ = false;
    std::mutex queue_mutex_;
    std::deque<std::function<void()>> queue_;
    GObjectPtr<WebKitWebContext> context_;
    std::vector<std::shared_ptr<GtkAppWindow>> windows_;
    GtkNotifier notifier_;
    GtkLauncher launcher_;
};

}  // namespace

std::unique_ptr<Platform> make_gtk_platform(GtkPlatformOptions options) {
    return std::make_unique<GtkPlatform>(std::move(options));
}

}  // namespace velmora::platform::gtk
