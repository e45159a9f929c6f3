#pragma once
// The notifier's state and the functions its files share (gtk_notifier.cpp: the public side;
// gtk_notifier_server.cpp: the bus connection, the server's signals and capabilities;
// gtk_notifier_requests.cpp: each notification from post() to its answer, replacement and
// close, as NotificationLedger decides; gtk_notifier_message.cpp: the Notify call's parameters).
// Main thread only.
#include <gio/gio.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/gtk/engine_notification_filter.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/gtk_notifier.h"
#include "platform/gtk/notification_bus.h"
#include "platform/notification_ledger.h"
#include "platform/notification_text.h"

namespace velmora::platform::gtk {
namespace notifier {

using namespace notification_bus;

using Outgoing = NotificationLedger::Outgoing;

}  // namespace notifier

// Lives on the main thread. Asynchronous operations hold a weak or strong reference, so a
// reply that arrives after the notifier is gone finds `alive` false and does nothing.
struct GtkNotifier::State {
    using Outgoing = notifier::Outgoing;

    bool alive = true;
    GObjectPtr<GDBusConnection> connection;
    bool connecting = false;
    std::deque<Outgoing> waiting_for_bus;
    guint action_subscription = 0;
    guint token_subscription = 0;
    guint closed_subscription = 0;
    guint name_watch = 0;
    // The notifications themselves, and what is decided about them.
    NotificationLedger ledger;
    // The engine's own notifications; declared after `connection`, so it is destroyed first.
    std::unique_ptr<EngineNotificationFilter> engine;

    // What the server owning the name renders, asked again whenever the owner changes.
    // Notifications wait for the answer. Until a server says otherwise the body is escaped:
    // escaped text is at worst shown with entities, raw text can be shown as something else.
    bool capabilities_known = false;
    bool asking_capabilities = false;
    bool ask_capabilities_again = false;
    bool body_markup = true;
    std::deque<Outgoing> waiting_for_capabilities;

    // Whether the icon theme knows the application's icon name; asked once.
    std::optional<bool> theme_has_icon;

    void shut_down();
};

namespace notifier {

using State = GtkNotifier::State;
using StateRef = std::shared_ptr<State>;
using WeakState = std::weak_ptr<State>;

struct CloseTask {
    StateRef state;
    NotificationId id;
};

// gtk_notifier_server.cpp
void close_notification(GDBusConnection* connection, const std::string& server, guint32 id);
void connect(const StateRef& state);
void ask_capabilities(const StateRef& state);

// gtk_notifier_requests.cpp
void deliver(const StateRef& state, Outgoing outgoing);
void dispatch(const StateRef& state, Outgoing outgoing);
void close_now(const StateRef& state, NotificationId id, bool after_grace);

// gtk_notifier_message.cpp
// Whether the icon theme knows `name`; asked once.
bool theme_has_icon(State& state, const std::string& name);
GVariant* notify_parameters(State& state, const NotificationRequest& request, guint32 replaces_id);

}  // namespace notifier
}  // namespace velmora::platform::gtk
