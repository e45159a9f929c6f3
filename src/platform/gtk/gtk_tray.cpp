#include "platform/gtk/gtk_tray.h"

#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

#include "i18n/i18n.h"
#include "platform/gtk/bus_flush.h"

namespace velmora::platform::gtk {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <method name="ProvideXdgActivationToken"><arg name="token" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// dbusmenu labels treat "_" as a mnemonic mark; a literal one is written twice.
std::string menu_label(const std::string& label) {
    std::string out;
    for (char c : label) {
        if (c == '_') out += '_';
        out += c;
    }
    return out;
}

}  // namespace

// What an activated menu item reports back; lives as long as the tray.
struct GtkTray::MenuEntry {
    GtkTray* tray;
    std::string id;
    DbusmenuMenuitem* item;  // owned by the menu's root
};

GtkTray::GtkTray(TrayOptions options) : options_(std::move(options)), tooltip_(options_.tooltip) {
    cancellable_.reset(g_cancellable_new());
    node_info_ = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
    // The menu server finds the bus on its own, without blocking.
    build_menu();
    // A stalled session bus must not hold up the start: the item appears when it answers.
    g_bus_get(G_BUS_TYPE_SESSION, cancellable_.get(), &GtkTray::on_bus_ready, this);
}

GtkTray::~GtkTray() {
    // First, so that no pending step comes back to a tray that is gone.
    g_cancellable_cancel(cancellable_.get());
    if (watch_id_) g_bus_unwatch_name(watch_id_);
    for (auto& entry : entries_) g_signal_handlers_disconnect_by_data(entry->item, entry.get());
    menu_server_.reset();
    menu_root_.reset();
    if (connection_) {
        if (object_id_) g_dbus_connection_unregister_object(connection_.get(), object_id_);
        if (owns_well_known_name_) {
            g_dbus_connection_call(connection_.get(), "org.freedesktop.DBus",
                                   "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
                                   g_variant_new("(s)", bus_name_.c_str()), nullptr,
                                   G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
        }
        // Replies still queued (say, to the menu event that asked us to quit) would
        // otherwise be lost when the process ends right after.
        flush_before_exit(connection_.get());
    }
    if (node_info_) g_dbus_node_info_unref(node_info_);
}

void GtkTray::on_bus_ready(GObject*, GAsyncResult* result, gpointer self) {
    GError* raw = nullptr;
    GDBusConnection* connection = g_bus_get_finish(result, &raw);
    GErrorPtr error(raw);
    if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
    auto* tray = static_cast<GtkTray*>(self);
    if (!connection) {
        std::fprintf(stderr, i18n::tr("Velmora: no tray icon: cannot reach the session bus: %s\n"),
                     error ? error->message : i18n::tr("unknown error"));
        return;
    }
    tray->connection_.reset(connection);
    tray->export_item();
}

void GtkTray::export_item() {
    static const GDBusInterfaceVTable vtable = {
        &GtkTray::on_method_call, &GtkTray::on_get_property, nullptr, {}};
    GError* raw = nullptr;
    object_id_ = g_dbus_connection_register_object(
        connection_.get(), kItemPath, g_dbus_node_info_lookup_interface(node_info_, kItemInterface),
        &vtable, this, nullptr, &raw);
    GErrorPtr error(raw);
    if (object_id_ == 0) {
        std::fprintf(stderr, i18n::tr("Velmora: no tray icon: cannot export the tray item: %s\n"),
                     error ? error->message : i18n::tr("unknown error"));
        return;
    }
    // The name hosts expect: org.kde.StatusNotifierItem-<pid>-<n>. Asked for before any
    // watcher hears of the item; when it is taken, the unique name works as well, since
    // the object sits at the usual path.
    bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
    g_dbus_connection_call(connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "RequestName",
                           g_variant_new("(su)", bus_name_.c_str(), 4u /* DO_NOT_QUEUE */),
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable_.get(),
                           &GtkTray::on_name_reply, this);
}

void GtkTray::on_name_reply(GObject* source, GAsyncResult* result, gpointer self) {
    GError* raw = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw);
    GErrorPtr error(raw);
    if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
    auto* tray = static_cast<GtkTray*>(self);
    guint32 outcome = 0;
    if (reply) {
        g_variant_get(reply, "(u)", &outcome);
        g_variant_unref(reply);
    }
    // 1: primary owner, 4: already the owner.
    tray->owns_well_known_name_ = outcome == 1 || outcome == 4;
    if (!tray->owns_well_known_name_)
        tray->bus_name_ = g_dbus_connection_get_unique_name(tray->connection_.get());
    tray->watch_for_watchers();
}

void GtkTray::watch_for_watchers() {
    // Fires now when a watcher is already there, and again each time one (re)appears, so a
    // panel started after us, or restarted, still gets the item.
    watch_id_ = g_bus_watch_name_on_connection(
        connection_.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
        &GtkTray::on_watcher_appeared, nullptr, this, nullptr);
}

void GtkTray::build_menu() {
    menu_root_.reset(dbusmenu_menuitem_new());
    for (const auto& item : options_.menu) {
        DbusmenuMenuitem* mi = dbusmenu_menuitem_new();
        if (item.kind == MenuItem::Kind::separator) {
            dbusmenu_menuitem_property_set(mi, DBUSMENU_MENUITEM_PROP_TYPE,
                                           DBUSMENU_CLIENT_TYPES_SEPARATOR);
        } else {
            dbusmenu_menuitem_property_set(mi, DBUSMENU_MENUITEM_PROP_LABEL,
                                           menu_label(item.label).c_str());
            dbusmenu_menuitem_property_set_bool(mi, DBUSMENU_MENUITEM_PROP_ENABLED, item.enabled);
            if (item.kind == MenuItem::Kind::check) {
                dbusmenu_menuitem_property_set(mi, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE,
                                               DBUSMENU_MENUITEM_TOGGLE_CHECK);
                dbusmenu_menuitem_property_set_int(mi, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                                   item.checked
                                                       ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED
                                                       : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
            }
            auto entry = std::make_unique<MenuEntry>(MenuEntry{this, item.id, mi});
            g_signal_connect(mi, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                             G_CALLBACK(+[](DbusmenuMenuitem*, guint, gpointer data) {
                                 auto* e = static_cast<MenuEntry*>(data);
                                 if (e->tray->options_.on_menu_item)
                                     e->tray->options_.on_menu_item(e->id);
                             }),
                             entry.get());
            entries_.push_back(std::move(entry));
            if (!item.id.empty()) items_by_id_[item.id] = mi;
        }
        dbusmenu_menuitem_child_append(menu_root_.get(), mi);
        g_object_unref(mi);  // the root holds it now
    }
    menu_server_.reset(dbusmenu_server_new(kMenuPath));
    dbusmenu_server_set_root(menu_server_.get(), menu_root_.get());
}

void GtkTray::on_watcher_appeared(GDBusConnection* connection, const gchar*, const gchar*,
                                  gpointer self) {
    auto* tray = static_cast<GtkTray*>(self);
    // A refusal is not ours to act on: the item stays exported for the next watcher.
    g_dbus_connection_call(connection, kWatcherName, kWatcherPath, kWatcherName,
                           "RegisterStatusNotifierItem",
                           g_variant_new("(s)", tray->bus_name_.c_str()), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, tray->cancellable_.get(), nullptr, nullptr);
}

void GtkTray::on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar* method, GVariant* params,
                             GDBusMethodInvocation* invocation, gpointer self) {
    auto* tray = static_cast<GtkTray*>(self);
    std::string name = method;
    if (name == "ProvideXdgActivationToken") {
        // The host sends it just before the Activate it belongs to. Kept for that one
        // click only; a later click without a fresh token goes without.
        const gchar* token = nullptr;
        g_variant_get(params, "(&s)", &token);
        tray->pending_activation_token_ = token ? token : "";
        g_dbus_method_invocation_return_value(invocation, nullptr);
        return;
    }
    // Answer first: the handler may quit the loop or take a while.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    TrayEvent event;
    event.kind = TrayEvent::Kind::click;
    event.state = TrayEvent::State::released;
    if (name == "Activate") {
        event.button = TrayEvent::Button::left;
        event.activation_token = std::exchange(tray->pending_activation_token_, {});
    } else if (name == "SecondaryActivate") {
        event.button = TrayEvent::Button::middle;
    } else {
        return;  // ContextMenu and Scroll: the host shows our menu itself; no scroll action
    }
    if (tray->options_.on_event) tray->options_.on_event(event);
}

GVariant* GtkTray::icon_pixmaps() const {
    const RgbaImage& icon = options_.icon;
    size_t pixels = static_cast<size_t>(icon.width) * icon.height;
    if (pixels == 0 || icon.rgba.size() != pixels * 4) return empty_pixmaps();
    // ARGB32 in network byte order: A, R, G, B per pixel.
    auto* argb = static_cast<guint8*>(g_malloc(pixels * 4));
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t* p = &icon.rgba[i * 4];
        argb[i * 4 + 0] = p[3];
        argb[i * 4 + 1] = p[0];
        argb[i * 4 + 2] = p[1];
        argb[i * 4 + 3] = p[2];
    }
    GVariant* bytes =
        g_variant_new_from_data(G_VARIANT_TYPE("ay"), argb, pixels * 4, TRUE, g_free, argb);
    GVariant* pixmap = g_variant_new("(ii@ay)", static_cast<gint32>(icon.width),
                                     static_cast<gint32>(icon.height), bytes);
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), &pixmap, 1);
}

GVariant* GtkTray::on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar* property, GError** error, gpointer self) {
    auto* tray = static_cast<GtkTray*>(self);
    std::string name = property;
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(tray->options_.id.c_str());
    // The application's name for hosts that list items; the tooltip's first text.
    if (name == "Title") return g_variant_new_string(tray->options_.tooltip.c_str());
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "IconPixmap") return tray->icon_pixmaps();
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return empty_pixmaps();
    if (name == "IconThemePath" || name == "IconName" || name == "OverlayIconName" ||
        name == "AttentionIconName" || name == "AttentionMovieName") {
        return g_variant_new_string("");
    }
    if (name == "ToolTip") {
        return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), tray->tooltip_.c_str(), "");
    }
    // A left click arrives as Activate and the host opens the menu on a right click.
    if (name == "ItemIsMenu") return g_variant_new_boolean(tray->options_.menu_on_left_click);
    if (name == "Menu") return g_variant_new_object_path(kMenuPath);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
}

void GtkTray::set_checked(const std::string& item_id, bool checked) {
    auto it = items_by_id_.find(item_id);
    if (it == items_by_id_.end()) return;
    dbusmenu_menuitem_property_set_int(it->second, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                       checked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED
                                               : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
}

void GtkTray::emit_item_signal(const char* name) {
    // Hosts read the changed property again when they hear the signal; before the item is
    // exported there is no one to tell, and the properties are read fresh at registration.
    if (!connection_ || !object_id_) return;
    g_dbus_connection_emit_signal(connection_.get(), nullptr, kItemPath, kItemInterface, name,
                                  nullptr, nullptr);
}

void GtkTray::set_icon(const RgbaImage& icon) {
    options_.icon = icon;
    emit_item_signal("NewIcon");
}

void GtkTray::set_tooltip_impl(const std::string& tooltip) {
    if (tooltip == tooltip_) return;
    tooltip_ = tooltip;
    emit_item_signal("NewToolTip");
}

}  // namespace velmora::platform::gtk
