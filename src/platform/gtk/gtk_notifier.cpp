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

#include "platform/gtk/engine_notification_filter.h"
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

// Notifications held for a later close(), replacement or answer; past this the oldest is
// forgotten (it stays on the desktop, its answer is dropped), so a server that never says a
// notification went away cannot make the table grow without end.
constexpr std::size_t kMaxTracked = 256;

struct Outgoing {
    NotificationId id = 0;
    NotificationRequest request;
    NotificationCallback on_response;
};

using ServerKey = std::pair<std::string, guint32>;  // (server's unique name, server's id)

// One notification from post() until the server answers for it or it is closed.
struct Tracked {
    NotificationCallback on_response;
    std::string replace_key;
    std::optional<ServerKey> shown;  // once the server has answered Notify
    bool sent = false;
    bool close_requested = false;
    // A newer notification of the same replace key that came while this one's id was on its
    // way: it takes this one's place as soon as the id is known.
    std::shared_ptr<Outgoing> successor;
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
    // Notifications by our id, and the ones on the desktop by (server's unique name, id):
    // keyed by the server too, so that ids handed out again by a restarted server never
    // match. `by_key` names the newest notification of each replace key.
    std::map<NotificationId, Tracked> tracked;
    std::map<ServerKey, NotificationId> by_server;
    std::map<std::string, NotificationId> by_key;
    // The token a server sends right before ActionInvoked, for the notification it names;
    // taken by that ActionInvoked and dropped with the notification.
    std::map<ServerKey, std::string> activation_tokens;
    // The engine's own notifications; declared after `connection`, so it is destroyed first.
    std::unique_ptr<EngineNotificationFilter> engine;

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
        tracked.clear();
        by_server.clear();
        by_key.clear();
        activation_tokens.clear();
        if (connection) {
            if (engine) engine->detach();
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

void close_notification(GDBusConnection* connection, const std::string& server, guint32 id) {
    g_dbus_connection_call(connection, server.c_str(), kObjectPath, kInterface, "CloseNotification",
                           g_variant_new("(u)", id), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1,
                           nullptr, nullptr, nullptr);
}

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
    // One answer per notification: whatever the server sends afterwards is ignored.
    auto callback = take_shown(*state, {sender, id});
    if (!callback) return;
    // Removes it once the user has answered it; servers keep "resident" ones.
    close_notification(connection, sender, id);
    if (!*callback) return;
    NotificationResponse response;
    response.activation_token = std::move(token);
    if (std::string(key) == kDefaultAction) {
        response.kind = NotificationResponse::Kind::clicked;
    } else {
        response.kind = NotificationResponse::Kind::action;
        response.action_id = key;
    }
    (*callback)(response);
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
    // Only for a notification of ours; anything else would pile up unread.
    if (!state->by_server.contains({sender, id})) return;
    state->activation_tokens[{sender, id}] = token;
}

void on_notification_closed(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                            const gchar*, GVariant* parameters, gpointer data) {
    auto state = static_cast<WeakState*>(data)->lock();
    if (!state || !state->alive || !sender) return;
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) return;
    guint32 id = 0, reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    auto callback = take_shown(*state, {sender, id});
    if (callback && *callback) (*callback)(NotificationResponse{NotificationResponse::Kind::closed, {}});
}

// A server that leaves the bus takes its notifications with it: nothing will answer them.
void on_server_vanished(GDBusConnection*, const gchar*, gpointer data) {
    auto state = static_cast<WeakState*>(data)->lock();
    if (!state || !state->alive) return;
    state->server_owner.clear();
    state->last_id = 0;
    std::vector<NotificationCallback> gone;
    std::vector<NotificationId> ids;
    for (const auto& [id, tracked] : state->tracked) {
        if (tracked.shown) ids.push_back(id);
    }
    for (NotificationId id : ids) gone.push_back(forget(*state, id));
    for (auto& callback : gone) {
        if (callback) callback(NotificationResponse{NotificationResponse::Kind::closed, {}});
    }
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
        for (auto& outgoing : state->waiting_for_bus) forget(*state, outgoing.id);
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

void connect(const StateRef& state) {
    if (state->connection || state->connecting) return;
    state->connecting = true;
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, new StateRef(state));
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
        if (auto old = state->by_server.find(key); old != state->by_server.end() && old->second != call->id)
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
    for (const auto& action : bounded_actions(request.actions)) {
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
        g_variant_builder_add(&hints, "{sv}", "image-data", notification_image_data(*icon));
    }
    NotificationText text = notification_text(request.title, request.body, state.body_markup);
    return g_variant_new("(susssasa{sv}i)", request.app_name.c_str(), replaces_id,
                         request.icon_name.c_str(), text.title.c_str(), text.body.c_str(), &actions,
                         &hints, -1);
}

void send_now(const StateRef& state, Outgoing outgoing, guint32 replaces_id) {
    auto tracked = state->tracked.find(outgoing.id);
    // Closed before it was ever sent.
    if (tracked == state->tracked.end() || tracked->second.close_requested) {
        forget(*state, outgoing.id);
        return;
    }
    tracked->second.sent = true;
    GObjectPtr<GDBusMessage> message(g_dbus_message_new_method_call(kBusName, kObjectPath, kInterface, "Notify"));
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
    if (state->engine) state->engine->server_answered(state->server_owner, markup);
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

struct CloseTask {
    StateRef state;
    NotificationId id;
};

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
    const bool icon_in_theme =
        !rules.icon_name.empty() && theme_has_icon(*state_, rules.icon_name);
    state_->engine = std::make_unique<EngineNotificationFilter>(std::move(rules), icon_in_theme);
    // The engine sends on the process's shared session connection, the one this notifier
    // uses: the filter goes on it as soon as it is there.
    if (state_->connection)
        state_->engine->attach(state_->connection.get());
    else
        connect(state_);
}

}  // namespace velmora::platform::gtk
