#include "platform/gtk/gtk_launcher.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstring>
#include <memory>

#include "platform/gtk/engine_tuning.h"
#include "platform/gtk/gobject_ptr.h"

namespace velmora::platform::gtk {
namespace {

// Carries `done` through a GIO callback; the callback runs on the main context of the thread
// that started the operation, which is the main thread.
struct Pending {
    LaunchDone done;
    void finish(GError* error) {
        GErrorPtr owned(error);
        if (!done) return;
        if (owned) {
            done(std::string(owned->message));
        } else {
            done(std::nullopt);
        }
    }
};

void fail(const LaunchDone& done, std::string text) {
    if (done) done(std::move(text));
}

GObjectPtr<GAppLaunchContext> launch_context() {
    GdkDisplay* display = gdk_display_get_default();
    GObjectPtr<GAppLaunchContext> context(
        display ? G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display))
                : g_app_launch_context_new());
    // The user's browser or mail program starts with the user's environment, not with the
    // engine settings this program chose for itself.
    for (const auto& name : tuning_variables()) {
        g_app_launch_context_unsetenv(context.get(), name.c_str());
    }
    return context;
}

// A URL stays as it is; an absolute path becomes a properly escaped file:// URI.
std::optional<std::string> target_uri(const std::string& target, std::string& error) {
    if (!target.empty() && target.front() == '/') {
        GError* raw = nullptr;
        GCharPtr uri(g_filename_to_uri(target.c_str(), nullptr, &raw));
        GErrorPtr err(raw);
        if (!uri) {
            error = err ? err->message : "invalid path";
            return std::nullopt;
        }
        return std::string(uri.get());
    }
    GCharPtr scheme(g_uri_parse_scheme(target.c_str()));
    if (!scheme) {
        error = "Not a URL or an absolute path: " + target;
        return std::nullopt;
    }
    return target;
}

bool same_basename(const char* executable, const std::string& program) {
    if (!executable) return false;
    const char* slash = std::strrchr(executable, '/');
    return program == (slash ? slash + 1 : executable);
}

// Finds the application a program name means: desktop id (with or without ".desktop"),
// then an installed application whose executable or display name it is, then an executable
// on PATH. The last is wrapped as a command line with every part quoted, so no character of
// the name is interpreted.
GObjectPtr<GAppInfo> find_application(const std::string& program) {
    if (program.empty()) return nullptr;
    for (const std::string& id : {program, program + ".desktop"}) {
        if (id.find('/') != std::string::npos) break;
        if (GDesktopAppInfo* info = g_desktop_app_info_new(id.c_str())) {
            return GObjectPtr<GAppInfo>(G_APP_INFO(info));
        }
    }
    GList* all = g_app_info_get_all();
    GAppInfo* found = nullptr;
    for (GList* l = all; l && !found; l = l->next) {
        auto* info = G_APP_INFO(l->data);
        if (same_basename(g_app_info_get_executable(info), program)) found = info;
    }
    for (GList* l = all; l && !found; l = l->next) {
        auto* info = G_APP_INFO(l->data);
        const char* name = g_app_info_get_name(info);
        if (name && g_ascii_strcasecmp(name, program.c_str()) == 0) found = info;
    }
    if (found) g_object_ref(found);
    g_list_free_full(all, g_object_unref);
    if (found) return GObjectPtr<GAppInfo>(found);

    GCharPtr path(g_find_program_in_path(program.c_str()));
    if (!path) return nullptr;
    GCharPtr quoted(g_shell_quote(path.get()));
    // '%' starts a field code in a command line; a literal one is written "%%".
    std::string command;
    for (const char* c = quoted.get(); *c; ++c) {
        command += *c;
        if (*c == '%') command += '%';
    }
    command += " %u";
    GError* raw = nullptr;
    GAppInfo* info = g_app_info_create_from_commandline(
        command.c_str(), program.c_str(), G_APP_INFO_CREATE_SUPPORTS_URIS, &raw);
    GErrorPtr err(raw);
    return GObjectPtr<GAppInfo>(info);
}

}  // namespace

void GtkLauncher::open(const std::string& target, const std::optional<std::string>& program,
                       LaunchDone done) {
    std::string error;
    auto uri = target_uri(target, error);
    if (!uri) return fail(done, error);

    auto context = launch_context();
    auto* pending = new Pending{std::move(done)};
    if (!program) {
        g_app_info_launch_default_for_uri_async(
            uri->c_str(), context.get(), nullptr,
            +[](GObject*, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Pending> p(static_cast<Pending*>(data));
                GError* err = nullptr;
                g_app_info_launch_default_for_uri_finish(result, &err);
                p->finish(err);
            },
            pending);
        return;
    }

    // Finding a program reads every installed application's desktop file and searches PATH:
    // that runs on a GIO worker thread, and the launch follows back on the main thread.
    struct Lookup {
        std::string program;
        std::string uri;
        GObjectPtr<GAppLaunchContext> context;
        Pending* pending;
    };
    auto* lookup = new Lookup{*program, *uri, std::move(context), pending};
    GTask* task = g_task_new(
        nullptr, nullptr,
        +[](GObject*, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Lookup> l(static_cast<Lookup*>(data));
            GObjectPtr<GAppInfo> app(
                static_cast<GAppInfo*>(g_task_propagate_pointer(G_TASK(result), nullptr)));
            if (!app) {
                std::unique_ptr<Pending> p(l->pending);
                return fail(p->done, "Unable to find application named '" + l->program + "'");
            }
            GList uris{};
            uris.data = const_cast<char*>(l->uri.c_str());
            g_app_info_launch_uris_async(
                app.get(), &uris, l->context.get(), nullptr,
                +[](GObject* source, GAsyncResult* launched, gpointer pending_data) {
                    std::unique_ptr<Pending> p(static_cast<Pending*>(pending_data));
                    GError* err = nullptr;
                    g_app_info_launch_uris_finish(G_APP_INFO(source), launched, &err);
                    p->finish(err);
                },
                l->pending);
        },
        lookup);
    // The worker reads only the program name, which nobody changes until the task is done.
    g_task_set_task_data(task, const_cast<char*>(lookup->program.c_str()), nullptr);
    g_task_run_in_thread(task, +[](GTask* t, gpointer, gpointer task_data, GCancellable*) {
        GObjectPtr<GAppInfo> app = find_application(static_cast<const char*>(task_data));
        g_task_return_pointer(t, app.release(), g_object_unref);
    });
    g_object_unref(task);
}

void GtkLauncher::reveal(const std::vector<std::string>& paths,
                         const std::string& activation_token, LaunchDone done) {
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    for (const auto& path : paths) {
        GError* raw = nullptr;
        GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, &raw));
        GErrorPtr err(raw);
        if (!uri) {
            g_variant_builder_clear(&uris);
            return fail(done, err ? err->message : "invalid path");
        }
        g_variant_builder_add(&uris, "s", uri.get());
    }
    // The second argument is FileManager1's startup id: the token for the window it shows.
    GVariant* parameters = g_variant_new("(ass)", &uris, activation_token.c_str());
    g_variant_ref_sink(parameters);

    struct Call {
        LaunchDone done;
        GVariant* parameters;
    };
    auto* call = new Call{std::move(done), parameters};
    g_bus_get(
        G_BUS_TYPE_SESSION, nullptr,
        +[](GObject*, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Call> c(static_cast<Call*>(data));
            GError* raw = nullptr;
            GObjectPtr<GDBusConnection> bus(g_bus_get_finish(result, &raw));
            if (!bus) {
                GErrorPtr err(raw);
                g_variant_unref(c->parameters);
                return fail(c->done, std::string("No session bus to reach a file manager: ") +
                                         (err ? err->message : "unknown error"));
            }
            GVariant* parameters = c->parameters;
            auto* pending = new Pending{std::move(c->done)};
            // Without a flag the bus may start a file manager that is installed but not running.
            g_dbus_connection_call(
                bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                "org.freedesktop.FileManager1", "ShowItems", parameters, nullptr,
                G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                +[](GObject* source, GAsyncResult* res, gpointer data) {
                    std::unique_ptr<Pending> p(static_cast<Pending*>(data));
                    GError* err = nullptr;
                    GVariant* reply =
                        g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &err);
                    if (reply) g_variant_unref(reply);
                    if (err) {
                        g_dbus_error_strip_remote_error(err);
                        std::string text = std::string("No file manager could show the items: ") +
                                           err->message;
                        g_error_free(err);
                        if (p->done) p->done(std::move(text));
                        return;
                    }
                    p->finish(nullptr);
                },
                pending);
            g_variant_unref(parameters);
        },
        call);
}

}  // namespace velmora::platform::gtk
