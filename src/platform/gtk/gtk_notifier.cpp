#include "platform/gtk/gtk_notifier.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "platform/gtk/gobject_ptr.h"
#include "platform/notification_text.h"

namespace velmora::platform::gtk {
namespace {

constexpr const char* kBusName = "org.freedesktop.Notifications";
constexpr const char* kObjectPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// The action key that servers invoke when the body of the notification is clicked.
constexpr const char* kDefaultAction = "default";
// A server that does not answer GetCapabilities within this time is taken to render markup.
constexpr int kCapabilitiesTimeoutMs = 5000;

struct VariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using GVariantPtr = std::unique_ptr<GVariant, VariantUnref>;

struct Outgoing {
    NotificationRequest request;
    NotificationCallback on_response;
};

}  // namespace

// Lives on the main thread. Asynchronous operations hold a weak or strong reference, so a
// reply that arrives after the notifier is gone finds `alive` false and does nothing.
struct GtkNotifier::State {
    bool alive = true;
    GObjectPtr<GDBusConnection> connection;
    bool connecting = false;
    std::deque<Outgoing> waiting_for_bus;
    guint action_subscription = 0;
    guint token_subscription = 0;
    guint closed_subscription = 0;
    guint name_watch = 0;
    // Notifications whose sender waits for the user, by (server's unique name, id). Keyed by
    // the server too, so that ids handed out again by a restarted server never match.
    std::map<std::pair<std::string, guint32>, NotificationCallback> awaiting;
    // The token a server sends right before ActionInvoked, for the notification it names;
    // taken by that ActionInvoked and dropped with the notification.
    std::map<std::pair<std::string, guint32>, std::string> activation_tokens;

    // What the server owning the name renders, asked again whenever the owner changes.
    // Notifications wait for the answer. Until a server says otherwise the body is escaped:
    // escaped text is at worst shown with entities, raw text can be shown as something else.
    std::string server_owner;
    bool capabilities_known = false;
    bool asking_capabilities = false;
    bool ask_capabilities_again = false;
    bool body_markup = true;
    std::deque<Outgoing> waiting_for_capabilities;

    // Bursts: a notification past the burst replaces the last one sent, which needs that
    // one's id; while its reply is on the way only the newest replacement waits.
    NotificationBurst burst;
    uint64_t last_sent = 0;  // sequence number of the last Notify
    bool last_pending = false;
    guint32 last_id = 0;
    std::optional<Outgoing> held;

    // Whether the icon theme knows the application's icon name; asked once.
    std::optional<bool> theme_has_icon;

    void shut_down() {
        alive = false;
        waiting_for_bus.clear();
        waiting_for_capabilities.clear();
        held.reset();
        awaiting.clear();
        activation_tokens.clear();
        if (connection) {
            if (action_subscription) g_dbus_connection_signal_unsubscribe(connection.get(), action_subscription);
            if (token_subscription) g_dbus_connection_signal_unsubscribe(connection.get(), token_subscription);
            if (closed_subscription) g_dbus_connection_signal_unsubscribe(connection.get(), closed_subscription);
        }
        if (name_watch) g_bus_unwatch_name(name_watch);
        action_subscription = token_subscription = closed_subscription = name_watch = 0;
        connection.reset();
    }
};

namespace {

using State = GtkNotifier::State;
using StateRef = std::shared_ptr<State>;
using WeakState = std::weak_ptr<State>;

void deliver(const StateRef& state, Outgoing outgoing);
void dispatch(const StateRef& state, Outgoing outgoing);

void free_weak_state(gpointer data) { delete static_cast<WeakState*>(data); }

// Removes a notification once the user has answered it; servers keep "resident" ones.
void close_notification(GDBusConnection* connection, const std::string& server, guint32 id) {
    g_dbus_connection_call(connection, server.c_str(), kObjectPath, kInterface, "CloseNotification",
                           g_variant_new("(u)", id), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1,
                           nullptr, nullptr, nullptr);
}

void on_action_invoked(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*,
                       const gchar*, GVariant* parameters, gpointer data) {
    auto state = static_cast<WeakState*>(data)->lock();
    if (!state || !state->alive || !sender) return;
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
    guint32 id = 0;
    const gchar* key = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &key);
    std::string token;
    if (auto t = state->activation_tokens.find({sender, id}); t != state->activation_tokens.end()) {
        token = std::move(t->second);
        state->activation_tokens.erase(t);
    }
    auto it = state->awaiting.find({sender, id});
    if (it == state->awaiting.end()) return;
    // One answer per notification: whatever the server sends afterwards is ignored.
    auto callback = std::move(it->second);
    state->awaiting.erase(it);
    close_notification(connection, sender, id);
    NotificationResponse response;
    response.activation_token = std::move(token);
    if (std::string(key) == kDefaultAction) {
        response.kind = NotificationResponse::Kind::clicked;
    } else {
        response.kind = NotificationResponse::Kind::action;
        response.action_id = key;
    }
    callback(response);
}

// Servers that support xdg-activation send the token for the click just before ActionInvoked.
void on_activation_token(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                         GVariant* parameters, gpointer data) {
    auto state = static_cast<WeakState*>(data)->lock();
    if (!state || !state->alive || !sender) return;
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
    guint32 id = 0;
    const gchar* token = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &token);
    // Only for a notification someone waits for; anything else would pile up unread.
    if (!state->awaiting.contains({sender, id})) return;
    state->activation_tokens[{sender, id}] = token;
}

void on_notification_closed(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                            const gchar*, GVariant* parameters, gpointer data) {
    auto state = static_cast<WeakState*>(data)->lock();
    if (!state || !state->alive || !sender) return;
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) return;
    guint32 id = 0, reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    state->activation_tokens.erase({sender, id});
    auto it = state->awaiting.find({sender, id});
    if (it == state->awaiting.end()) return;
    auto callback = std::move(it->second);
    state->awaiting.erase(it);
    callback(NotificationResponse{NotificationResponse::Kind::closed, {}});
}

// A server that leaves the bus takes its notifications with it: nothing will answer them.
void on_server_vanished(GDBusConnection*, const gchar*, gpointer data) {
    auto state = static_cast<WeakState*>(data)->lock();
    if (!state || !state->alive) return;
    state->server_owner.clear();
    state->last_id = 0;
    auto awaiting = std::move(state->awaiting);
    state->awaiting.clear();
    state->activation_tokens.clear();
    for (auto& [key, callback] : awaiting) callback(NotificationResponse{NotificationResponse::Kind::closed, {}});
}

void ask_capabilities(const StateRef& state);

// A new owner of the name is another server (a restart, another program): ask it afresh.
void on_server_appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
    auto state = static_cast<WeakState*>(data)->lock();
    if (!state || !state->alive || !owner || state->server_owner == owner) return;
    state->server_owner = owner;
    state->last_id = 0;
    state->capabilities_known = false;
    ask_capabilities(state);
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<StateRef> holder(static_cast<StateRef*>(data));
    StateRef state = *holder;
    GError* raw_error = nullptr;
    GObjectPtr<GDBusConnection> connection(g_bus_get_finish(result, &raw_error));
    GErrorPtr error(raw_error);
    state->connecting = false;
    if (!state->alive) return;
    if (!connection) {
        // No session bus: these notifications are lost; the next post tries again.
        state->waiting_for_bus.clear();
        return;
    }
    state->connection = std::move(connection);
    GDBusConnection* bus = state->connection.get();
    state->action_subscription = g_dbus_connection_signal_subscribe(
        bus, kBusName, kInterface, "ActionInvoked", kObjectPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        on_action_invoked, new WeakState(state), free_weak_state);
    state->token_subscription = g_dbus_connection_signal_subscribe(
        bus, kBusName, kInterface, "ActivationToken", kObjectPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        on_activation_token, new WeakState(state), free_weak_state);
    state->closed_subscription = g_dbus_connection_signal_subscribe(
        bus, kBusName, kInterface, "NotificationClosed", kObjectPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        on_notification_closed, new WeakState(state), free_weak_state);
    state->name_watch = g_bus_watch_name_on_connection(bus, kBusName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                       on_server_appeared, on_server_vanished,
                                                       new WeakState(state), free_weak_state);
    auto waiting = std::move(state->waiting_for_bus);
    state->waiting_for_bus.clear();
    for (auto& outgoing : waiting) deliver(state, std::move(outgoing));
}

struct NotifyCall {
    StateRef state;
    NotificationCallback on_response;
    uint64_t sequence = 0;
};

void send_now(const StateRef& state, Outgoing outgoing, guint32 replaces_id);

void on_notify_reply(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<NotifyCall> call(static_cast<NotifyCall*>(data));
    GError* raw_error = nullptr;
    GObjectPtr<GDBusMessage> reply(g_dbus_connection_send_message_with_reply_finish(
        G_DBUS_CONNECTION(source), result, &raw_error));
    GErrorPtr error(raw_error);
    const StateRef& state = call->state;
    if (!state->alive) return;
    guint32 id = 0;
    const gchar* sender = nullptr;
    if (reply &&
        g_dbus_message_get_message_type(reply.get()) == G_DBUS_MESSAGE_TYPE_METHOD_RETURN) {
        GVariant* body = g_dbus_message_get_body(reply.get());
        sender = g_dbus_message_get_sender(reply.get());
        if (body && sender && g_variant_is_of_type(body, G_VARIANT_TYPE("(u)")))
            g_variant_get(body, "(u)", &id);
    }
    // A refused or unanswered notification is not reported: the page was answered long ago.
    if (id != 0) {
        // A replacement keeps the id of the notification it replaced; the old one's callback
        // goes with it.
        state->activation_tokens.erase({sender, id});
        if (call->on_response)
            state->awaiting[{sender, id}] = std::move(call->on_response);
        else
            state->awaiting.erase({sender, id});
    }
    if (call->sequence == state->last_sent) {
        state->last_pending = false;
        state->last_id = id;
        if (state->held) {
            Outgoing held = std::move(*state->held);
            state->held.reset();
            send_now(state, std::move(held), state->last_id);
        }
    }
}

GVariant* image_data(const RgbaImage& image) {
    GVariant* pixels =
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, image.rgba.data(), image.rgba.size(), 1);
    return g_variant_new("(iiibii@ay)", static_cast<gint32>(image.width),
                         static_cast<gint32>(image.height), static_cast<gint32>(image.width * 4),
                         TRUE, 8, 4, pixels);
}

bool theme_has_icon(State& state, const std::string& name) {
    if (!state.theme_has_icon) {
        GtkIconTheme* theme = gtk_icon_theme_get_default();
        state.theme_has_icon = theme && gtk_icon_theme_has_icon(theme, name.c_str());
    }
    return *state.theme_has_icon;
}

GVariant* notify_parameters(State& state, const NotificationRequest& request, guint32 replaces_id) {
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    // Servers only report a click on the body when a "default" action exists, and the user
    // expects that click to do something on every notification.
    g_variant_builder_add(&actions, "s", kDefaultAction);
    g_variant_builder_add(&actions, "s", "Open");
    for (const auto& action : request.actions) {
        g_variant_builder_add(&actions, "s", action.id.c_str());
        g_variant_builder_add(&actions, "s", action.title.c_str());
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    if (!request.desktop_entry.empty()) {
        g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(request.desktop_entry.c_str()));
    }
    if (request.sound) {
        g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string(request.sound->c_str()));
    }
    // The picture only where the name finds nothing, else servers show it as the message's image.
    const RgbaImage* icon = request.icon_image.get();
    if (icon && icon->width > 0 &&
        icon->rgba.size() == std::size_t{icon->width} * icon->height * 4 &&
        (request.icon_name.empty() || !theme_has_icon(state, request.icon_name))) {
        g_variant_builder_add(&hints, "{sv}", "image-data", image_data(*icon));
    }
    NotificationText text = notification_text(request.title, request.body, state.body_markup);
    return g_variant_new("(susssasa{sv}i)", request.app_name.c_str(), replaces_id,
                         request.icon_name.c_str(), text.title.c_str(), text.body.c_str(), &actions,
                         &hints, -1);
}

void send_now(const StateRef& state, Outgoing outgoing, guint32 replaces_id) {
    GObjectPtr<GDBusMessage> message(g_dbus_message_new_method_call(kBusName, kObjectPath, kInterface, "Notify"));
    g_dbus_message_set_body(message.get(),
                            notify_parameters(*state, outgoing.request, replaces_id));
    state->last_pending = true;
    auto* call = new NotifyCall{state, std::move(outgoing.on_response), ++state->last_sent};
    // Asynchronous: a server that is slow or missing costs the main loop nothing. Without an
    // owner of the name the bus answers with an error at once (or starts an activatable server).
    g_dbus_connection_send_message_with_reply(state->connection.get(), message.get(),
                                              G_DBUS_SEND_MESSAGE_FLAGS_NONE, -1, nullptr, nullptr,
                                              on_notify_reply, call);
}

// Main thread, capabilities known.
void dispatch(const StateRef& state, Outgoing outgoing) {
    if (!state->burst.replaces_last(std::chrono::steady_clock::now())) {
        // Anything still held is older than this one and would replace it.
        state->held.reset();
        send_now(state, std::move(outgoing), 0);
    } else if (state->last_pending) {
        state->held = std::move(outgoing);
    } else {
        send_now(state, std::move(outgoing), state->last_id);
    }
}

void on_capabilities(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<StateRef> holder(static_cast<StateRef*>(data));
    StateRef state = *holder;
    GError* raw_error = nullptr;
    GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw_error));
    GErrorPtr error(raw_error);
    state->asking_capabilities = false;
    if (!state->alive) return;
    if (state->ask_capabilities_again) {
        state->ask_capabilities_again = false;
        ask_capabilities(state);
        return;
    }
    bool markup = true;
    if (reply) {
        markup = false;
        GVariantIter* iter = nullptr;
        const gchar* capability = nullptr;
        g_variant_get(reply.get(), "(as)", &iter);
        while (g_variant_iter_loop(iter, "&s", &capability)) {
            if (std::string_view(capability) == "body-markup") markup = true;
        }
        g_variant_iter_free(iter);
    }
    state->body_markup = markup;
    state->capabilities_known = true;
    auto waiting = std::move(state->waiting_for_capabilities);
    state->waiting_for_capabilities.clear();
    for (auto& outgoing : waiting) dispatch(state, std::move(outgoing));
}

void ask_capabilities(const StateRef& state) {
    if (!state->connection) return;
    if (state->asking_capabilities) {
        state->ask_capabilities_again = true;
        return;
    }
    state->asking_capabilities = true;
    g_dbus_connection_call(state->connection.get(), kBusName, kObjectPath, kInterface,
                           "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
                           G_DBUS_CALL_FLAGS_NONE, kCapabilitiesTimeoutMs, nullptr, on_capabilities,
                           new StateRef(state));
}

// Main thread.
void deliver(const StateRef& state, Outgoing outgoing) {
    if (!state->alive) return;
    if (state->connection) {
        if (state->capabilities_known) {
            dispatch(state, std::move(outgoing));
        } else {
            state->waiting_for_capabilities.push_back(std::move(outgoing));
            if (!state->asking_capabilities) ask_capabilities(state);
        }
        return;
    }
    state->waiting_for_bus.push_back(std::move(outgoing));
    if (state->connecting) return;
    state->connecting = true;
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, new StateRef(state));
}

struct PostTask {
    StateRef state;
    Outgoing outgoing;
};

}  // namespace

GtkNotifier::GtkNotifier() : state_(std::make_shared<State>()) {}

GtkNotifier::~GtkNotifier() { state_->shut_down(); }

void GtkNotifier::post(NotificationRequest request, NotificationCallback on_response) {
    auto* task = new PostTask{state_, {std::move(request), std::move(on_response)}};
    // Idle sources of one priority run in the order added, so notifications keep their order.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
            auto* t = static_cast<PostTask*>(data);
            deliver(t->state, std::move(t->outgoing));
            return G_SOURCE_REMOVE;
        },
        task, +[](gpointer data) { delete static_cast<PostTask*>(data); });
}

}  // namespace velmora::platform::gtk
