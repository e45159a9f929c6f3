// The notifier and the server: the session bus connection, the server's signals (a click, its
// activation token, a close) and what it renders, asked again whenever the name changes owner.
#include <string_view>
#include <vector>

#include "platform/gtk/gtk_notifier_state.h"

namespace velmora::platform::gtk::notifier {

// A server that does not answer GetCapabilities within this time is taken to render markup.
constexpr int kCapabilitiesTimeoutMs = 5000;

void close_notification(GDBusConnection* connection, const std::string& server, guint32 id) {
    g_dbus_connection_call(connection, server.c_str(), kObjectPath, kInterface, "CloseNotification",
                           g_variant_new("(u)", id), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1,
                           nullptr, nullptr, nullptr);
}

namespace {

void free_weak_state(gpointer data) { delete static_cast<WeakState*>(data); }

// The notifier a server's signal is for, while it lives.
StateRef live_state(gpointer data) {
    auto state = static_cast<WeakState*>(data)->lock();
    return state && state->alive ? state : nullptr;
}

// A notification's id and a text, as ActionInvoked and ActivationToken carry them.
bool read_id_and_text(GVariant* parameters, guint32& id, const gchar*& text) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return false;
    g_variant_get(parameters, "(u&s)", &id, &text);
    return true;
}

void on_action_invoked(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*,
                       const gchar*, GVariant* parameters, gpointer data) {
    auto state = live_state(data);
    guint32 id = 0;
    const gchar* key = nullptr;
    if (!state || !sender || !read_id_and_text(parameters, id, key)) return;
    // One answer per notification: whatever the server sends afterwards is ignored.
    auto invoked = state->ledger.invoked(sender, id, key);
    if (!invoked) return;
    // Removes it once the user has answered it; servers keep "resident" ones.
    close_notification(connection, sender, id);
    if (invoked->callback) invoked->callback(invoked->response);
}

// Servers that support xdg-activation send the token for the click just before ActionInvoked.
void on_activation_token(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                         const gchar*, GVariant* parameters, gpointer data) {
    auto state = live_state(data);
    guint32 id = 0;
    const gchar* token = nullptr;
    if (!state || !sender || !read_id_and_text(parameters, id, token)) return;
    state->ledger.activation_token(sender, id, token);
}

void on_notification_closed(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                            const gchar*, GVariant* parameters, gpointer data) {
    auto state = live_state(data);
    if (!state || !sender || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) return;
    guint32 id = 0, reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    auto callback = state->ledger.closed(sender, id);
    if (callback && *callback)
        (*callback)(NotificationResponse{NotificationResponse::Kind::closed, {}});
}

// A server that leaves the bus takes its notifications with it: nothing will answer them.
void on_server_vanished(GDBusConnection*, const gchar*, gpointer data) {
    auto state = live_state(data);
    if (!state) return;
    for (auto& callback : state->ledger.server_vanished()) {
        if (callback) callback(NotificationResponse{NotificationResponse::Kind::closed, {}});
    }
}

// A new owner of the name is another server (a restart, another program): ask it afresh.
void on_server_appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
    auto state = live_state(data);
    if (!state || !owner || !state->ledger.server_appeared(owner)) return;
    state->capabilities_known = false;
    ask_capabilities(state);
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<StateRef> holder(static_cast<StateRef*>(data));
    StateRef state = *holder;
    GObjectPtr<GDBusConnection> connection(g_bus_get_finish(result, nullptr));
    state->connecting = false;
    if (!state->alive) return;
    if (!connection) {
        // No session bus: these notifications are lost; the next post tries again.
        for (auto& outgoing : state->waiting_for_bus) state->ledger.forget(outgoing.id);
        state->waiting_for_bus.clear();
        return;
    }
    state->connection = std::move(connection);
    GDBusConnection* bus = state->connection.get();
    if (state->engine) state->engine->attach(bus);
    state->action_subscription = g_dbus_connection_signal_subscribe(
        bus, kBusName, kInterface, "ActionInvoked", kObjectPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        on_action_invoked, new WeakState(state), free_weak_state);
    state->token_subscription = g_dbus_connection_signal_subscribe(
        bus, kBusName, kInterface, "ActivationToken", kObjectPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_activation_token, new WeakState(state), free_weak_state);
    state->closed_subscription = g_dbus_connection_signal_subscribe(
        bus, kBusName, kInterface, "NotificationClosed", kObjectPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_notification_closed, new WeakState(state), free_weak_state);
    state->name_watch = g_bus_watch_name_on_connection(bus, kBusName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                       on_server_appeared, on_server_vanished,
                                                       new WeakState(state), free_weak_state);
    auto waiting = std::move(state->waiting_for_bus);
    state->waiting_for_bus.clear();
    for (auto& outgoing : waiting) deliver(state, std::move(outgoing));
}

}  // namespace

void connect(const StateRef& state) {
    if (state->connection || state->connecting) return;
    state->connecting = true;
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, new StateRef(state));
}

namespace {

void on_capabilities(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<StateRef> holder(static_cast<StateRef*>(data));
    StateRef state = *holder;
    // Without an answer, whatever the reason, the server is taken to render markup.
    GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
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
    if (state->engine) state->engine->server_answered(state->ledger.server_owner(), markup);
    state->capabilities_known = true;
    auto waiting = std::move(state->waiting_for_capabilities);
    state->waiting_for_capabilities.clear();
    for (auto& outgoing : waiting) dispatch(state, std::move(outgoing));
}

}  // namespace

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

}  // namespace velmora::platform::gtk::notifier
