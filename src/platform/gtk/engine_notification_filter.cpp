/*
 * Watches both directions of one D-Bus connection and keeps a ledger in step with what passes.
 * Outgoing Notify calls of the engine are noted by serial and replaced by a rewritten copy; the
 * replies, matched by that serial, give the ledger the server's ids, and later signals carrying
 * those ids become clicks or closings. Questions about the notification name's owner, and changes
 * of it, go through the same ledger, which decides whether a destination is the server. The filter
 * works on GDBus's worker thread, so the ledger is touched under the mutex, and a click crosses to
 * the main loop as an idle callback.
 */
#include "platform/gtk/engine_notification_filter.h"

#include <atomic>
#include <mutex>
#include <string_view>
#include <utility>

#include "platform/engine_notification_ledger.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/notification_bus.h"
#include "platform/notification_text.h"

namespace velmora::platform::gtk {
namespace {

using namespace notification_bus;
// The message bus itself, the one sender of NameOwnerChanged and of GetNameOwner's answers.
constexpr const char* kDBusName = "org.freedesktop.DBus";
constexpr const char* kDBusPath = "/org/freedesktop/DBus";

// Accepts a null `value`, which header getters return for an absent field: g_strcmp0 treats it as
// unequal to any real string.
bool is(const gchar* value, const char* expected) { return g_strcmp0(value, expected) == 0; }

}  // namespace

// Shared by the filter (GDBus's worker thread), the main thread and the clicks on their way
// to it: everything but the fixed part is read and written under `mutex`.
struct EngineNotificationFilter::Traffic {
    EngineNotificationRules rules;  // fixed
    bool icon_in_theme = false;     // fixed
    // Atomic because it stands outside the mutex: attach() and detach() write it, and a click
    // already queued reads it just before calling on_click.
    std::atomic<bool> attached{false};
    std::mutex mutex;
    EngineNotificationLedger ledger;
};

// The notifier sets this quark as qdata on its own messages and on_outgoing() looks for it. The
// mark lives on the GDBusMessage object only and is never sent over the bus.
GQuark own_notification_mark() {
    static GQuark quark = g_quark_from_static_string("velmora-own-notification");
    return quark;
}

// The pixels are copied into the variant, so `image` need not outlive it. The result is a floating
// reference, which the builder or container it is added to takes over.
GVariant* notification_image_data(const RgbaImage& image) {
    GVariant* pixels =
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, image.rgba.data(), image.rgba.size(), 1);
    // Order of the fields: width, height, bytes per row, has alpha, bits per sample, channels,
    // pixels. Rows are packed without padding at 4 bytes a pixel: a 48x48 picture has rows of 192
    // bytes and 9216 bytes in all.
    return g_variant_new("(iiibii@ay)", static_cast<gint32>(image.width),
                         static_cast<gint32>(image.height), static_cast<gint32>(image.width * 4),
                         TRUE, 8, 4, pixels);
}

namespace {

using Traffic = EngineNotificationFilter::Traffic;
using TrafficRef = std::shared_ptr<Traffic>;

// Holds its own reference to the traffic, so a click still queued when the filter object is
// destroyed finds valid memory.
struct EngineClick {
    TrafficRef traffic;
    std::string token;
};

// The engine's Notify, with our name, icon and identity, the text as the user should read it
// and the body click labelled as ours. Its replaces_id and the engine's hints stay (a picture
// the page gave the notification comes as the engine's "image-data").
GDBusMessage* rewrite_notify(const Traffic& traffic, GDBusMessage* message, bool escape_body) {
    GVariant* body = g_dbus_message_get_body(message);
    // g_variant_get needs a body of exactly the type its format names, so the type is checked
    // first. Returning null makes on_outgoing() send the engine's message as it was.
    if (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE("(susssasa{sv}i)"))) return nullptr;
    guint32 replaces_id = 0;
    const gchar *summary = nullptr, *text = nullptr;
    GVariant* engine_hints = nullptr;
    gint32 timeout = -1;
    // The "&s" strings point into `body` and are not freed; "@a{sv}" hands out a new reference,
    // which hints_holder releases. The engine's app name, icon and actions are skipped with null
    // because ours replace them.
    g_variant_get(body, "(&su&s&s&s^a&s@a{sv}i)", nullptr, &replaces_id, nullptr, &summary, &text,
                  nullptr, &engine_hints, &timeout);
    GVariantPtr hints_holder(engine_hints);
    const EngineNotificationRules& rules = traffic.rules;

    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    // The actions are a flat list of key and label pairs. The server sends the key back in
    // ActionInvoked, where on_signal() compares it with this same constant.
    g_variant_builder_add(&actions, "s", kBodyClickAction);
    g_variant_builder_add(&actions, "s", "Open");

    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    bool has_image = false;
    GVariantIter iter;
    g_variant_iter_init(&iter, engine_hints);
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
        std::string_view name(key);
        if (keeps_engine_hint(name)) {
            if (is_picture_hint(name)) has_image = true;
            g_variant_builder_add(&hints, "{sv}", key, value);
        }
        // Each round hands out a new reference to `value`; the builder keeps its own, so ours is
        // dropped whether or not the hint was kept. `key` is only borrowed.
        g_variant_unref(value);
    }
    if (!rules.desktop_entry.empty())
        g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                              g_variant_new_string(rules.desktop_entry.c_str()));
    const RgbaImage* icon = rules.icon_image.get();
    // `icon` may be null and is dereferenced only after adds_app_picture() says yes, so that
    // function must keep refusing a null icon.
    if (adds_app_picture(icon, traffic.icon_in_theme, has_image))
        g_variant_builder_add(&hints, "{sv}", "image-data", notification_image_data(*icon));
    NotificationText shown = notification_text(valid_utf8(summary ? summary : ""),
                                               valid_utf8(text ? text : ""), escape_body);
    // A message being sent is locked against changes, so the new body goes on a copy. The copy
    // keeps the serial, which is how the reply still matches the call the ledger noted.
    GDBusMessage* copy = g_dbus_message_copy(message, nullptr);
    if (!copy) {
        // On the normal path g_variant_new consumes both builders; here nothing does, so they are
        // cleared by hand.
        g_variant_builder_clear(&actions);
        g_variant_builder_clear(&hints);
        return nullptr;
    }
    g_dbus_message_set_body(
        copy, g_variant_new("(susssasa{sv}i)", rules.app_name.c_str(), replaces_id,
                            rules.icon_name.c_str(), shown.title.c_str(), shown.body.c_str(),
                            &actions, &hints, timeout));
    return copy;
}

// Matches the question whoever asks it on this connection, attach() included, so the answer can be
// recognised later by its serial.
bool asks_owner_of_notifications(GDBusMessage* message) {
    if (!is(g_dbus_message_get_destination(message), kDBusName) ||
        !is(g_dbus_message_get_member(message), "GetNameOwner") ||
        !is(g_dbus_message_get_interface(message), kDBusName))
        return false;
    GVariant* body = g_dbus_message_get_body(message);
    if (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE("(s)"))) return false;
    const gchar* name = nullptr;
    g_variant_get(body, "(&s)", &name);
    return is(name, kBusName);
}

// Takes over the reference to `message` and returns one to send: either the same message or a
// replacement, after releasing the original.
GDBusMessage* on_outgoing(Traffic& traffic, GDBusMessage* message) {
    if (g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
    const guint32 serial = g_dbus_message_get_serial(message);
    if (asks_owner_of_notifications(message)) {
        std::lock_guard lock(traffic.mutex);
        // Noted before the message is passed on for writing, so the answer cannot arrive ahead of
        // its entry.
        traffic.ledger.owner_asked(serial);
        return message;
    }
    // The engine's Notify to the notification server: by its name, or by its owner's unique
    // name (where a proxy sends), on its object. Ours carry a mark and pass untouched.
    const gchar* destination = g_dbus_message_get_destination(message);
    if (!destination || !is(g_dbus_message_get_interface(message), kInterface) ||
        !is(g_dbus_message_get_member(message), "Notify") ||
        !is(g_dbus_message_get_path(message), kObjectPath) ||
        g_object_get_qdata(G_OBJECT(message), own_notification_mark()))
        return message;
    bool escape = true;
    {
        // The lock covers only the ledger's part. The rewriting below needs just the fixed fields
        // and runs without it.
        std::lock_guard lock(traffic.mutex);
        if (!traffic.ledger.reaches_server(destination)) return message;
        escape = traffic.ledger.escape_bodies();
        // A call that wants no reply gets no entry, since no answer would ever come to settle it.
        if (!(g_dbus_message_get_flags(message) & G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED))
            traffic.ledger.notify_sent(serial, EngineNotificationLedger::Clock::now());
    }
    GDBusMessage* rewritten = rewrite_notify(traffic, message, escape);
    if (!rewritten) return message;
    g_object_unref(message);
    return rewritten;
}

// Sees the reply to every call on the shared connection, not only to Notify, so the serial is
// passed along for the ledger to tell them apart.
void on_reply(Traffic& traffic, GDBusMessage* message) {
    const guint32 serial = g_dbus_message_get_reply_serial(message);
    const gchar* sender = g_dbus_message_get_sender(message);
    GVariant* body = g_dbus_message_get_body(message);
    EngineNotificationLedger& ledger = traffic.ledger;
    std::lock_guard lock(traffic.mutex);
    if (g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_ERROR) {
        // A refusal, a server gone before it answered, or a limit of the bus.
        if (!ledger.notify_failed(serial) && is(sender, kDBusName))
            ledger.owner_told(serial, "");  // the name has no owner
        return;
    }
    // A lone uint32 is a common return type, so the type by itself does not show that this answers
    // a Notify; serial and sender go with the id.
    if (sender && body && g_variant_is_of_type(body, G_VARIANT_TYPE("(u)"))) {
        guint32 id = 0;
        g_variant_get(body, "(u)", &id);
        ledger.notify_answered(serial, sender, id);
    } else if (is(sender, kDBusName) && body && g_variant_is_of_type(body, G_VARIANT_TYPE("(s)"))) {
        const gchar* owner = nullptr;
        g_variant_get(body, "(&s)", &owner);
        ledger.owner_told(serial, owner);
    } else {
        ledger.notify_failed(serial);  // an answer without an id
    }
}

void report_click(const TrafficRef& traffic, std::string token) {
    // The engine tells the worker itself; the window comes forward from the main loop.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer d) -> gboolean {
            auto* c = static_cast<EngineClick*>(d);
            // Tested when the callback runs, not when it is queued: detach() is called on the same
            // main thread, so a click queued before it is dropped here.
            if (c->traffic->attached && c->traffic->rules.on_click)
                c->traffic->rules.on_click(c->token);
            return G_SOURCE_REMOVE;
        },
        new EngineClick{traffic, std::move(token)},
        +[](gpointer d) { delete static_cast<EngineClick*>(d); });
}

void on_signal(const TrafficRef& traffic, GDBusMessage* message) {
    const gchar* sender = g_dbus_message_get_sender(message);
    const gchar* member = g_dbus_message_get_member(message);
    GVariant* body = g_dbus_message_get_body(message);
    if (!sender || !member || !body) return;
    EngineNotificationLedger& ledger = traffic->ledger;
    const std::string_view name(member);
    if (is(sender, kDBusName)) {
        // Only the bus sends as the bus: the name passed to another server, or to none.
        if (name != "NameOwnerChanged" || !is(g_dbus_message_get_path(message), kDBusPath) ||
            !is(g_dbus_message_get_interface(message), kDBusName) ||
            !g_variant_is_of_type(body, G_VARIANT_TYPE("(sss)")))
            return;
        const gchar *bus_name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
        // An empty `new_owner` means that the name now has no owner.
        g_variant_get(body, "(&s&s&s)", &bus_name, &old_owner, &new_owner);
        if (!is(bus_name, kBusName)) return;
        std::lock_guard lock(traffic->mutex);
        ledger.owner_changed(old_owner, new_owner);
        return;
    }
    if (!is(g_dbus_message_get_interface(message), kInterface) ||
        !is(g_dbus_message_get_path(message), kObjectPath))
        return;
    // The token comes in a signal of its own ahead of ActionInvoked, so it is left with the ledger
    // until clicked() returns it for the same id.
    if (name == "ActivationToken" && g_variant_is_of_type(body, G_VARIANT_TYPE("(us)"))) {
        guint32 id = 0;
        const gchar* token = nullptr;
        g_variant_get(body, "(u&s)", &id, &token);
        std::lock_guard lock(traffic->mutex);
        ledger.activation_token(sender, id, token);
    } else if (name == "ActionInvoked" && g_variant_is_of_type(body, G_VARIANT_TYPE("(us)"))) {
        guint32 id = 0;
        const gchar* key = nullptr;
        g_variant_get(body, "(u&s)", &id, &key);
        if (!is(key, kBodyClickAction)) return;
        std::optional<std::string> token;
        {
            std::lock_guard lock(traffic->mutex);
            token = ledger.clicked(sender, id);
        }
        // No value means there is no click to report. The mutex is already released when the click
        // is queued.
        if (token) report_click(traffic, std::move(*token));
    } else if (name == "NotificationClosed" && g_variant_is_of_type(body, G_VARIANT_TYPE("(uu)"))) {
        guint32 id = 0, reason = 0;
        g_variant_get(body, "(uu)", &id, &reason);
        std::lock_guard lock(traffic->mutex);
        ledger.closed(sender, id);
    }
}

// Incoming messages are only read and always returned, so the connection's other users still
// receive them.
GDBusMessage* engine_filter(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                            gpointer data) {
    const TrafficRef& traffic = *static_cast<TrafficRef*>(data);
    if (!incoming) return on_outgoing(*traffic, message);
    switch (g_dbus_message_get_message_type(message)) {
        case G_DBUS_MESSAGE_TYPE_METHOD_RETURN:
        case G_DBUS_MESSAGE_TYPE_ERROR:
            on_reply(*traffic, message);
            break;
        case G_DBUS_MESSAGE_TYPE_SIGNAL:
            on_signal(traffic, message);
            break;
        default:
            break;
    }
    return message;
}

}  // namespace

EngineNotificationFilter::EngineNotificationFilter(EngineNotificationRules rules,
                                                   bool icon_in_theme)
    : traffic_(std::make_shared<Traffic>()) {
    // Written without the mutex, because no filter can see the traffic before attach().
    traffic_->rules = std::move(rules);
    traffic_->icon_in_theme = icon_in_theme;
}

EngineNotificationFilter::~EngineNotificationFilter() { detach(); }

void EngineNotificationFilter::attach(GDBusConnection* connection) {
    if (filter_ || !connection) return;
    connection_ = connection;
    // Set before the filter exists, so that no click it reports finds the flag still false.
    traffic_->attached = true;
    // The registration owns a heap-allocated shared reference, freed by the destroy callback, so
    // the worker thread never depends on the lifetime of this object. The filter must be in place
    // before the call below, or on_outgoing() would miss the question and its serial.
    filter_ = g_dbus_connection_add_filter(
        connection, engine_filter, new TrafficRef(traffic_),
        +[](gpointer d) { delete static_cast<TrafficRef*>(d); });
    // The filter reads the answer on its way in, as it reads every change of owner after it:
    // the engine's proxy sends to the owner's unique name.
    g_dbus_connection_call(
        connection, kDBusName, kDBusPath, kDBusName, "GetNameOwner", g_variant_new("(s)", kBusName),
        G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer) {
            // The answer was already read by on_reply(); finishing the call here only releases the
            // result.
            GVariant* reply =
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
            if (reply) g_variant_unref(reply);
        },
        nullptr);
}

// May be called repeatedly or without attach(). Clearing `filter_` lets attach() be used again.
void EngineNotificationFilter::detach() {
    traffic_->attached = false;
    if (filter_ && connection_) g_dbus_connection_remove_filter(connection_, filter_);
    filter_ = 0;
    connection_ = nullptr;
}

void EngineNotificationFilter::server_answered(const std::string& owner, bool body_markup) {
    // The worker thread may be using the ledger while the main thread brings this answer.
    std::lock_guard lock(traffic_->mutex);
    traffic_->ledger.server_answered(owner, body_markup);
}

}  // namespace velmora::platform::gtk
