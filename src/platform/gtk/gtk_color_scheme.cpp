#include "platform/gtk/gtk_color_scheme.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

namespace velmora::platform::gtk {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kColorSchemeKey = "color-scheme";
constexpr const char* kPreferDark = "gtk-application-prefer-dark-theme";

// The setting's number, inside however many variants it comes in: ReadOne gives it in one,
// the older Read in two.
std::optional<int64_t> portal_number(GVariant* value) {
    GVariant* v = g_variant_ref(value);
    for (int depth = 0; depth < 4 && g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT); ++depth) {
        GVariant* inner = g_variant_get_variant(v);
        g_variant_unref(v);
        v = inner;
    }
    std::optional<int64_t> number;
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) number = g_variant_get_uint32(v);
    else if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT32)) number = g_variant_get_int32(v);
    g_variant_unref(v);
    return number;
}

bool is_remote_error(const GError* error, const char* name) {
    if (!error || !g_dbus_error_is_remote_error(error)) return false;
    char* remote = g_dbus_error_get_remote_error(error);
    bool same = remote && std::strcmp(remote, name) == 0;
    g_free(remote);
    return same;
}

}  // namespace

// What an asynchronous call comes back to. The owner may be gone by then; the cancellable,
// cancelled by its destructor on this same thread, says so.
struct PortalColorScheme::Call {
    PortalColorScheme* owner;
    GCancellable* cancellable;  // one reference
    bool read_one = false;
    Call(PortalColorScheme* o, bool one)
        : owner(o), cancellable(G_CANCELLABLE(g_object_ref(o->cancellable_))), read_one(one) {}
    ~Call() { g_object_unref(cancellable); }
    bool owner_gone() const { return g_cancellable_is_cancelled(cancellable); }
};

// The signal handler's link to its owner: the subscription may be made on the worker and
// outlive the owner until the main loop hears of it, so the owner clears it when it goes.
struct PortalColorScheme::Link {
    PortalColorScheme* owner;
};

namespace {

// The first question, asked on a worker thread while the toolkit starts. Main-thread state
// is not touched there: what it learns comes back in here.
struct FirstRead {
    std::shared_ptr<void> link;        // the signal handler's data: a shared_ptr<Link>
    GDBusConnection* bus = nullptr;    // one reference, when the session bus was reached
    guint subscription = 0;
    std::optional<int64_t> value;      // the portal's number, when it gave one
    bool portal_answered = false;      // false: nobody owned the portal's name (or no answer)
    ~FirstRead() {
        if (bus) g_object_unref(bus);
    }
};

// ReadOne since version 2 of the interface; Read, which wraps the value in one more variant,
// for older portals. Waits for the answer: worker thread only. `answered` tells whether a
// portal was there to answer at all.
std::optional<int64_t> read_blocking(GDBusConnection* bus, GCancellable* cancellable,
                                     bool& answered) {
    answered = false;
    for (const char* method : {"ReadOne", "Read"}) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            bus, kPortalName, kPortalPath, kSettingsInterface, method,
            g_variant_new("(ss)", kAppearance, kColorSchemeKey), G_VARIANT_TYPE("(v)"),
            G_DBUS_CALL_FLAGS_NONE, -1, cancellable, &error);
        if (reply) {
            answered = true;
            GVariant* value = nullptr;
            g_variant_get(reply, "(v)", &value);
            std::optional<int64_t> number = portal_number(value);
            g_variant_unref(value);
            g_variant_unref(reply);
            return number;
        }
        const bool older_portal =
            is_remote_error(error, "org.freedesktop.DBus.Error.UnknownMethod");
        answered = g_dbus_error_is_remote_error(error) &&
                   !is_remote_error(error, "org.freedesktop.DBus.Error.ServiceUnknown") &&
                   !is_remote_error(error, "org.freedesktop.DBus.Error.NameHasNoOwner");
        g_clear_error(&error);
        if (!older_portal) break;
    }
    return std::nullopt;  // no portal, or one without the setting
}

}  // namespace

PortalColorScheme::PortalColorScheme()
    : cancellable_(g_cancellable_new()), link_(std::make_shared<Link>(Link{this})) {
    // On a worker, so that the bus connection and the portal's answer come while gtk_init
    // runs on this thread: usually the answer is in when the main loop starts. The
    // connection is the shared session connection the rest of the program uses. The worker
    // waits for both (the only waiting calls of the GTK layer, and never on the main
    // thread): asynchronous ones would be answered only once the main loop runs, one round
    // trip after another, while the window waits for the answer to paint in the right scheme.
    auto* job = new FirstRead;
    job->link = link_;
    GTask* task = g_task_new(nullptr, cancellable_, &PortalColorScheme::on_first_read, nullptr);
    g_task_set_task_data(task, job, [](gpointer data) { delete static_cast<FirstRead*>(data); });
    g_task_run_in_thread(task, [](GTask* t, gpointer, gpointer data, GCancellable* cancellable) {
        auto* read = static_cast<FirstRead*>(data);
        read->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable, nullptr);
        if (read->bus) {
            // Subscribed before the read, so that no change falls between the two. The
            // sender is the portal's well-known name: whoever owns it, now or later, is
            // heard. Delivered on the main loop (this thread pushes no context of its own).
            read->subscription = g_dbus_connection_signal_subscribe(
                read->bus, kPortalName, kSettingsInterface, "SettingChanged", kPortalPath,
                kAppearance, G_DBUS_SIGNAL_FLAGS_NONE, &PortalColorScheme::on_setting_changed,
                new std::shared_ptr<Link>(std::static_pointer_cast<Link>(read->link)),
                [](gpointer link) { delete static_cast<std::shared_ptr<Link>*>(link); });
            read->value = read_blocking(read->bus, cancellable, read->portal_answered);
        }
        g_task_return_boolean(t, TRUE);
    });
    g_object_unref(task);
}

PortalColorScheme::~PortalColorScheme() {
    link_->owner = nullptr;
    g_cancellable_cancel(cancellable_);
    if (deadline_) g_source_remove(deadline_);
    if (name_watch_) g_bus_unwatch_name(name_watch_);
    if (bus_) {
        if (subscription_) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
        g_object_unref(bus_);
    }
    g_object_unref(cancellable_);
}

void PortalColorScheme::on_first_read(GObject*, GAsyncResult* result, gpointer) {
    auto* read = static_cast<FirstRead*>(g_task_get_task_data(G_TASK(result)));
    PortalColorScheme* self = std::static_pointer_cast<Link>(read->link)->owner;
    if (!self) {
        // Gone meanwhile: its destructor could not end a subscription it did not know of.
        if (read->subscription) g_dbus_connection_signal_unsubscribe(read->bus, read->subscription);
        return;
    }
    if (!read->bus) {
        // No session bus: nobody to ask, and the theme's own answer stands.
        self->settle();
        return;
    }
    self->bus_ = G_DBUS_CONNECTION(g_object_ref(read->bus));
    self->subscription_ = read->subscription;
    // A portal that restarts (a desktop update, a crash), or that was not there yet, is
    // asked when it is (back) on the bus.
    self->portal_went_away_ = !read->portal_answered;
    self->name_watch_ = g_bus_watch_name_on_connection(
        self->bus_, kPortalName, G_BUS_NAME_WATCHER_FLAGS_NONE,
        &PortalColorScheme::on_portal_appeared, &PortalColorScheme::on_portal_vanished, self,
        nullptr);
    // A change heard while the read was on its way is at least as new as its answer.
    self->heard(self->changes_heard_ ? std::nullopt : read->value);
}

// A later read, asynchronous on the main thread: ReadOne, else Read, as above.
void PortalColorScheme::read(bool read_one) {
    g_dbus_connection_call(bus_, kPortalName, kPortalPath, kSettingsInterface,
                           read_one ? "ReadOne" : "Read",
                           g_variant_new("(ss)", kAppearance, kColorSchemeKey),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable_,
                           &PortalColorScheme::on_read, new Call(this, read_one));
}

void PortalColorScheme::on_read(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Call> call(static_cast<Call*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (call->owner_gone()) {
        if (reply) g_variant_unref(reply);
        g_clear_error(&error);
        return;
    }
    PortalColorScheme* self = call->owner;
    if (!reply) {
        const bool older_portal =
            call->read_one && is_remote_error(error, "org.freedesktop.DBus.Error.UnknownMethod");
        g_clear_error(&error);
        if (older_portal) {
            self->read(false);
            return;
        }
        // No portal, or one without the setting: the theme's own answer stands.
        self->heard(std::nullopt);
        return;
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    self->heard(portal_number(value));
    g_variant_unref(value);
    g_variant_unref(reply);
}

void PortalColorScheme::on_setting_changed(GDBusConnection*, const char*, const char*,
                                           const char*, const char*, GVariant* parameters,
                                           gpointer data) {
    PortalColorScheme* self = (*static_cast<std::shared_ptr<Link>*>(data))->owner;
    if (!self || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
    const char* name_space = nullptr;
    const char* key = nullptr;
    GVariant* value = nullptr;
    g_variant_get(parameters, "(&s&sv)", &name_space, &key, &value);
    if (std::strcmp(name_space, kAppearance) == 0 && std::strcmp(key, kColorSchemeKey) == 0) {
        if (auto number = portal_number(value)) {
            self->changes_heard_ = true;
            self->heard(number);
        }
    }
    g_variant_unref(value);
}

void PortalColorScheme::on_portal_appeared(GDBusConnection*, const char*, const char*,
                                           gpointer data) {
    auto* self = static_cast<PortalColorScheme*>(data);
    if (!self->portal_went_away_) return;  // the first read is under way or done
    self->portal_went_away_ = false;
    self->read(true);
}

void PortalColorScheme::on_portal_vanished(GDBusConnection*, const char*, gpointer data) {
    // The desktop's choice did not change because its portal went: it stays as last heard.
    static_cast<PortalColorScheme*>(data)->portal_went_away_ = true;
}

void PortalColorScheme::heard(std::optional<int64_t> portal_value) {
    if (portal_value) {
        desktop_ = desktop_color_scheme(*portal_value);
        apply();
    }
    settle();
}

void PortalColorScheme::attach_to_toolkit() {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return;
    gboolean prefer_dark = FALSE;
    g_object_get(settings, kPreferDark, &prefer_dark, nullptr);
    loaded_prefer_dark_ = prefer_dark;
    attached_ = true;
    apply();
}

void PortalColorScheme::apply() {
    if (!attached_) return;
    GtkSettings* settings = gtk_settings_get_default();
    ThemeFacts theme;
    if (const char* variable = g_getenv("GTK_THEME")) theme.theme_variable = variable;
    char* name = nullptr;
    gboolean prefer_dark = FALSE;
    g_object_get(settings, "gtk-theme-name", &name, kPreferDark, &prefer_dark, nullptr);
    theme.theme_name = name ? name : "";
    g_free(name);
    theme.prefer_dark_setting = loaded_prefer_dark_;
    const ColorSchemeChoice choice = choose_color_scheme(desktop_, theme);
    if (choice.prefer_dark) {
        // Set only on a change: every notification makes the engine restyle its pages.
        if (!overridden_ || static_cast<bool>(prefer_dark) != *choice.prefer_dark)
            g_object_set(settings, kPreferDark, *choice.prefer_dark ? TRUE : FALSE, nullptr);
        overridden_ = true;
    } else if (overridden_) {
        // Back to the user's own setting, as loaded from settings.ini.
        gtk_settings_reset_property(settings, kPreferDark);
        overridden_ = false;
    }
}

void PortalColorScheme::settle() {
    if (settled_) return;
    settled_ = true;
    if (deadline_) g_source_remove(deadline_);
    deadline_ = 0;
    if (auto then = std::exchange(on_settled_, nullptr)) then();
}

void PortalColorScheme::when_settled(std::chrono::milliseconds limit, std::function<void()> then) {
    if (settled_) {
        then();
        return;
    }
    on_settled_ = std::move(then);
    deadline_ = g_timeout_add(static_cast<guint>(std::max<int64_t>(0, limit.count())),
                              +[](gpointer data) -> gboolean {
                                  auto* self = static_cast<PortalColorScheme*>(data);
                                  self->deadline_ = 0;
                                  self->settle();
                                  return G_SOURCE_REMOVE;
                              },
                              this);
}

}  // namespace velmora::platform::gtk
