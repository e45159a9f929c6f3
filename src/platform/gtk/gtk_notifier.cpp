#include "platform/gtk/gtk_notifier.h"

#include <gio/gio.h>

#include <deque>
#include <map>
#include <string>
#include <utility>

#include "platform/gtk/gobject_ptr.h"

namespace velmora::platform::gtk {
namespace {

constexpr const char* kBusName = "org.freedesktop.Notifications";
constexpr const char* kObjectPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// The action key that servers invoke when the body of the notification is clicked.
constexpr const char* kDefaultAction = "default";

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

    void shut_down() {
        alive = false;
        waiting_for_bus.clear();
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

void send_now(const StateRef& state, Outgoing outgoing);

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
    auto awaiting = std::move(state->awaiting);
    state->awaiting.clear();
    state->activation_tokens.clear();
    for (auto& [key, callback] : awaiting) callback(NotificationResponse{NotificationResponse::Kind::closed, {}});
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
                                                       nullptr, on_server_vanished, new WeakState(state),
                                                       free_weak_state);
    auto waiting = std::move(state->waiting_for_bus);
    state->waiting_for_bus.clear();
    for (auto& outgoing : waiting) send_now(state, std::move(outgoing));
}

struct NotifyCall {
    StateRef state;
    NotificationCallback on_response;
};

void on_notify_reply(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<NotifyCall> call(static_cast<NotifyCall*>(data));
    GError* raw_error = nullptr;
    GObjectPtr<GDBusMessage> reply(g_dbus_connection_send_message_with_reply_finish(
        G_DBUS_CONNECTION(source), result, &raw_error));
    GErrorPtr error(raw_error);
    // A refused or unanswered notification is not reported: the page was answered long ago.
    if (!reply || !call->state->alive || !call->on_response) return;
    if (g_dbus_message_get_message_type(reply.get()) != G_DBUS_MESSAGE_TYPE_METHOD_RETURN) return;
    GVariant* body = g_dbus_message_get_body(reply.get());
    const gchar* sender = g_dbus_message_get_sender(reply.get());
    if (!body || !sender || !g_variant_is_of_type(body, G_VARIANT_TYPE("(u)"))) return;
    guint32 id = 0;
    g_variant_get(body, "(u)", &id);
    call->state->awaiting[{sender, id}] = std::move(call->on_response);
}

GVariant* notify_parameters(const NotificationRequest& request) {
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
    return g_variant_new("(susssasa{sv}i)", request.app_name.c_str(), 0u, "", request.title.c_str(),
                         request.body.c_str(), &actions, &hints, -1);
}

void send_now(const StateRef& state, Outgoing outgoing) {
    GObjectPtr<GDBusMessage> message(g_dbus_message_new_method_call(kBusName, kObjectPath, kInterface, "Notify"));
    g_dbus_message_set_body(message.get(), notify_parameters(outgoing.request));
    // Asynchronous: a server that is slow or missing costs the main loop nothing. Without an
    // owner of the name the bus answers with an error at once (or starts an activatable server).
    g_dbus_connection_send_message_with_reply(state->connection.get(), message.get(),
                                              G_DBUS_SEND_MESSAGE_FLAGS_NONE, -1, nullptr, nullptr,
                                              on_notify_reply,
                                              new NotifyCall{state, std::move(outgoing.on_response)});
}

// Main thread.
void deliver(const StateRef& state, Outgoing outgoing) {
    if (!state->alive) return;
    if (state->connection) {
        send_now(state, std::move(outgoing));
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
