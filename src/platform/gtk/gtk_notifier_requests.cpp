// Each notification of the notifier from post() to its answer: sent, replaced, held past a
// burst, closed (after a grace for a successor), forgotten.
#include <chrono>

#include "platform/gtk/gtk_notifier_state.h"

namespace velmora::platform::gtk::notifier {

// Forgets a notification; its callback is handed back to the caller, if it wants it.
NotificationCallback forget(State& state, NotificationId id) {
    auto it = state.tracked.find(id);
    if (it == state.tracked.end()) return {};
    NotificationCallback callback = std::move(it->second.on_response);
    if (it->second.shown) {
        state.by_server.erase(*it->second.shown);
        state.activation_tokens.erase(*it->second.shown);
    }
    if (auto k = state.by_key.find(it->second.replace_key);
        k != state.by_key.end() && k->second == id)
        state.by_key.erase(k);
    state.tracked.erase(it);
    return callback;
}

// The notification the server knows by `key`, forgotten, with its callback.
std::optional<NotificationCallback> take_shown(State& state, const ServerKey& key) {
    auto it = state.by_server.find(key);
    if (it == state.by_server.end()) return std::nullopt;
    return forget(state, it->second);
}

struct NotifyCall {
    StateRef state;
    NotificationId id = 0;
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
    auto it = state->tracked.find(call->id);
    std::shared_ptr<Outgoing> successor;
    if (it != state->tracked.end()) successor = std::move(it->second.successor);
    if (successor) {
        // Replaced before its id came: the newer one takes its place (or comes fresh, if
        // the server refused this one).
        forget(*state, call->id);
        if (state->tracked.contains(successor->id)) send_now(state, std::move(*successor), id);
    } else if (id == 0) {
        // A refused or unanswered notification is not reported: the page was answered long ago.
        forget(*state, call->id);
    } else if (it != state->tracked.end()) {
        const ServerKey key{sender, id};
        // A replacement keeps the id of the notification it replaced; the old one's callback
        // goes with it, so a click answers the newest text's sender only.
        if (auto old = state->by_server.find(key);
            old != state->by_server.end() && old->second != call->id)
            forget(*state, old->second);
        state->activation_tokens.erase(key);
        it = state->tracked.find(call->id);
        if (it->second.close_requested) {
            close_notification(state->connection.get(), sender, id);
            forget(*state, call->id);
        } else if (!it->second.on_response && it->second.replace_key.empty()) {
            // Nobody will close, replace or hear about this one: nothing to keep.
            forget(*state, call->id);
        } else {
            it->second.shown = key;
            state->by_server[key] = call->id;
        }
    } else {
        // Forgotten while on its way (past the table's bound): withdrawn, as its owner asked
        // nothing more of it.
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

void send_now(const StateRef& state, Outgoing outgoing, guint32 replaces_id) {
    auto tracked = state->tracked.find(outgoing.id);
    // Closed before it was ever sent.
    if (tracked == state->tracked.end() || tracked->second.close_requested) {
        forget(*state, outgoing.id);
        return;
    }
    tracked->second.sent = true;
    GObjectPtr<GDBusMessage> message(
        g_dbus_message_new_method_call(kBusName, kObjectPath, kInterface, "Notify"));
    g_object_set_qdata(G_OBJECT(message.get()), own_notification_mark(), GINT_TO_POINTER(1));
    g_dbus_message_set_body(message.get(),
                            notify_parameters(*state, outgoing.request, replaces_id));
    state->last_pending = true;
    auto* call = new NotifyCall{state, outgoing.id, ++state->last_sent};
    // Asynchronous: a server that is slow or missing costs the main loop nothing. Without an
    // owner of the name the bus answers with an error at once (or starts an activatable server).
    g_dbus_connection_send_message_with_reply(state->connection.get(), message.get(),
                                              G_DBUS_SEND_MESSAGE_FLAGS_NONE, -1, nullptr, nullptr,
                                              on_notify_reply, call);
}

// Main thread, capabilities known.
void dispatch(const StateRef& state, Outgoing outgoing) {
    // The newest notification of a key takes the place of the one before it while the server
    // shows that one; one still on its way is withdrawn once its id is known.
    const std::string& key = outgoing.request.replace_key;
    if (!key.empty()) {
        auto previous = state->by_key.find(key);
        if (previous == state->by_key.end()) {
            state->by_key[key] = outgoing.id;
        } else if (previous->second != outgoing.id) {
            NotificationId earlier = previous->second;
            auto it = state->tracked.find(earlier);
            state->by_key[key] = outgoing.id;
            if (it != state->tracked.end() && it->second.shown &&
                it->second.shown->first == state->server_owner) {
                guint32 replaces = it->second.shown->second;
                // Its owner hears nothing more of it: the new one is the same notification.
                forget(*state, earlier);
                state->by_key[key] = outgoing.id;
                send_now(state, std::move(outgoing), replaces);
                return;
            }
            if (it != state->tracked.end() && it->second.sent && !it->second.shown) {
                // Its id is on the way: this one waits for it, and a still newer one would
                // take this one's turn.
                if (it->second.successor) forget(*state, it->second.successor->id);
                it->second.on_response = nullptr;
                it->second.successor = std::make_shared<Outgoing>(std::move(outgoing));
                return;
            }
            if (it != state->tracked.end()) {
                it->second.close_requested = true;
                it->second.on_response = nullptr;
            }
        }
    }
    if (!state->burst.replaces_last(std::chrono::steady_clock::now())) {
        // Anything still held is older than this one and would replace it.
        if (state->held) forget(*state, state->held->id);
        state->held.reset();
        send_now(state, std::move(outgoing), 0);
    } else if (state->last_pending) {
        if (state->held) forget(*state, state->held->id);
        state->held = std::move(outgoing);
    } else {
        send_now(state, std::move(outgoing), state->last_id);
    }
}

// Main thread.
void deliver(const StateRef& state, Outgoing outgoing) {
    if (!state->alive) return;
    if (!state->tracked.contains(outgoing.id)) {
        // Past the bound the oldest is forgotten: it stays where it is and is never answered.
        while (state->tracked.size() >= kMaxTracked) forget(*state, state->tracked.begin()->first);
        Tracked tracked;
        tracked.on_response = std::move(outgoing.on_response);
        tracked.replace_key = outgoing.request.replace_key;
        state->tracked.emplace(outgoing.id, std::move(tracked));
    }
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
    connect(state);
}

// The engine withdraws a notification before it shows the next one of the same tag, and the
// two may come in separate turns of the main loop: a notification with a replace key stays
// this long after close(), for a successor to take its place in, instead of disappearing
// and coming back.
constexpr guint kReplaceGraceMs = 500;

// Main thread.
void close_now(const StateRef& state, NotificationId id, bool after_grace) {
    if (!state->alive) return;
    auto it = state->tracked.find(id);
    if (it == state->tracked.end()) return;
    it->second.on_response = nullptr;
    if (!after_grace && !it->second.replace_key.empty()) {
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, kReplaceGraceMs,
            +[](gpointer data) -> gboolean {
                auto* t = static_cast<CloseTask*>(data);
                close_now(t->state, t->id, true);
                return G_SOURCE_REMOVE;
            },
            new CloseTask{state, id}, +[](gpointer data) { delete static_cast<CloseTask*>(data); });
        return;
    }
    if (it->second.shown && state->connection) {
        ServerKey shown = *it->second.shown;
        forget(*state, id);
        close_notification(state->connection.get(), shown.first, shown.second);
        return;
    }
    // Still waiting to be sent or for its id: withdrawn as soon as it has one (send_now drops
    // one not sent yet).
    it->second.close_requested = true;
}

}  // namespace velmora::platform::gtk::notifier
