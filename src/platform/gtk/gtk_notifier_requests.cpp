// Each notification of the notifier from post() to its answer, as NotificationLedger decides:
// sent, replaced, held past a burst, closed (after a grace for a successor), forgotten. This
// side puts the ledger's sends and withdrawals on the bus.
#include <chrono>

#include "platform/gtk/gtk_notifier_state.h"

namespace velmora::platform::gtk::notifier {
namespace {

struct NotifyCall {
    StateRef state;
    NotificationId id = 0;
    uint64_t sequence = 0;
};

void send_now(const StateRef& state, NotificationLedger::Send send);

void on_notify_reply(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<NotifyCall> call(static_cast<NotifyCall*>(data));
    GObjectPtr<GDBusMessage> reply(g_dbus_connection_send_message_with_reply_finish(
        G_DBUS_CONNECTION(source), result, nullptr));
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
    auto answer = state->ledger.answered(call->id, call->sequence, sender ? sender : "", id);
    if (answer.withdraw)
        close_notification(state->connection.get(), answer.withdraw->first,
                           answer.withdraw->second);
    for (auto& send : answer.sends) send_now(state, std::move(send));
}

void send_now(const StateRef& state, NotificationLedger::Send send) {
    GObjectPtr<GDBusMessage> message(
        g_dbus_message_new_method_call(kBusName, kObjectPath, kInterface, "Notify"));
    g_object_set_qdata(G_OBJECT(message.get()), own_notification_mark(), GINT_TO_POINTER(1));
    g_dbus_message_set_body(message.get(),
                            notify_parameters(*state, send.outgoing.request, send.replaces_id));
    auto* call = new NotifyCall{state, send.outgoing.id, send.sequence};
    // Asynchronous: a server that is slow or missing costs the main loop nothing. Without an
    // owner of the name the bus answers with an error at once (or starts an activatable server).
    g_dbus_connection_send_message_with_reply(state->connection.get(), message.get(),
                                              G_DBUS_SEND_MESSAGE_FLAGS_NONE, -1, nullptr, nullptr,
                                              on_notify_reply, call);
}

}  // namespace

// Main thread, capabilities known.
void dispatch(const StateRef& state, Outgoing outgoing) {
    if (auto send = state->ledger.dispatch(std::move(outgoing), std::chrono::steady_clock::now()))
        send_now(state, std::move(*send));
}

// Main thread.
void deliver(const StateRef& state, Outgoing outgoing) {
    if (!state->alive) return;
    state->ledger.admit(outgoing);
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

// Main thread.
void close_now(const StateRef& state, NotificationId id, bool after_grace) {
    if (!state->alive) return;
    auto closing = state->ledger.close(id, after_grace);
    switch (closing.step) {
        case NotificationLedger::CloseStep::done:
            break;
        case NotificationLedger::CloseStep::wait_grace:
            g_timeout_add_full(
                G_PRIORITY_DEFAULT, static_cast<guint>(NotificationLedger::kReplaceGrace.count()),
                +[](gpointer data) -> gboolean {
                    auto* t = static_cast<CloseTask*>(data);
                    close_now(t->state, t->id, true);
                    return G_SOURCE_REMOVE;
                },
                new CloseTask{state, id},
                +[](gpointer data) { delete static_cast<CloseTask*>(data); });
            break;
        case NotificationLedger::CloseStep::withdraw:
            // Only a notification the server answered is shown, so the connection is there.
            if (state->connection)
                close_notification(state->connection.get(), closing.shown.first,
                                   closing.shown.second);
            break;
    }
}

}  // namespace velmora::platform::gtk::notifier
