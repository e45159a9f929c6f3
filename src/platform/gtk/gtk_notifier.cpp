#include "platform/gtk/gtk_notifier.h"

#include <utility>

#include "platform/gtk/gtk_notifier_state.h"

namespace velmora::platform::gtk {

void GtkNotifier::State::shut_down() {
    alive = false;
    waiting_for_bus.clear();
    waiting_for_capabilities.clear();
    ledger.clear();
    if (connection) {
        if (engine) engine->detach();
        if (action_subscription)
            g_dbus_connection_signal_unsubscribe(connection.get(), action_subscription);
        if (token_subscription)
            g_dbus_connection_signal_unsubscribe(connection.get(), token_subscription);
        if (closed_subscription)
            g_dbus_connection_signal_unsubscribe(connection.get(), closed_subscription);
    }
    if (name_watch) g_bus_unwatch_name(name_watch);
    action_subscription = token_subscription = closed_subscription = name_watch = 0;
    connection.reset();
}

namespace {

using namespace notifier;

struct PostTask {
    StateRef state;
    Outgoing outgoing;
};

}  // namespace

GtkNotifier::GtkNotifier() : state_(std::make_shared<State>()) {}

GtkNotifier::~GtkNotifier() { state_->shut_down(); }

NotificationId GtkNotifier::post(NotificationRequest request, NotificationCallback on_response) {
    NotificationId id = next_id_.fetch_add(1) + 1;
    auto* task = new PostTask{state_, {id, std::move(request), std::move(on_response)}};
    // Idle sources of one priority run in the order added, so notifications keep their order.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
            auto* t = static_cast<PostTask*>(data);
            deliver(t->state, std::move(t->outgoing));
            return G_SOURCE_REMOVE;
        },
        task, +[](gpointer data) { delete static_cast<PostTask*>(data); });
    return id;
}

void GtkNotifier::close(NotificationId id) {
    if (id == 0) return;
    auto* task = new CloseTask{state_, id};
    // After the posts already queued: the engine withdraws a notification just before it shows
    // the one with the same tag, and that one should take its place rather than follow it.
    g_idle_add_full(
        G_PRIORITY_LOW,
        +[](gpointer data) -> gboolean {
            auto* t = static_cast<CloseTask*>(data);
            close_now(t->state, t->id, false);
            return G_SOURCE_REMOVE;
        },
        task, +[](gpointer data) { delete static_cast<CloseTask*>(data); });
}

void GtkNotifier::adopt_engine_notifications(EngineNotificationRules rules) {
    const bool icon_in_theme = !rules.icon_name.empty() && theme_has_icon(*state_, rules.icon_name);
    state_->engine = std::make_unique<EngineNotificationFilter>(std::move(rules), icon_in_theme);
    // The engine sends on the process's shared session connection, the one this notifier
    // uses: the filter goes on it as soon as it is there.
    if (state_->connection)
        state_->engine->attach(state_->connection.get());
    else
        connect(state_);
}

}  // namespace velmora::platform::gtk
