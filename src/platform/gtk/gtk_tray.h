#pragma once
// The tray on Linux: a StatusNotifierItem on the session bus with its menu exported over
// com.canonical.dbusmenu. Main thread only; D-Bus calls arrive on the main loop.
#include <gio/gio.h>
#include <libdbusmenu-glib/server.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/gtk/gobject_ptr.h"
#include "platform/tray.h"

namespace velmora::platform::gtk {

class GtkTray final : public Tray {
  public:
    // Builds the menu and asks for the session bus without waiting for it; when the bus
    // answers, exports the item and its menu, takes the item's bus name and registers with
    // a StatusNotifierWatcher whenever one is on the bus, now or later. No watcher is not an
    // error: the item waits for one. A bus that cannot be reached leaves the program
    // without a tray, with a warning on stderr.
    explicit GtkTray(TrayOptions options);
    ~GtkTray() override;

    void set_checked(const std::string& item_id, bool checked) override;
    void set_icon(const RgbaImage& icon) override;

  protected:
    void set_tooltip_impl(const std::string& tooltip) override;

  private:
    struct MenuEntry;

    static void on_method_call(GDBusConnection*, const gchar* sender, const gchar* path,
                               const gchar* interface, const gchar* method, GVariant* params,
                               GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* on_get_property(GDBusConnection*, const gchar* sender, const gchar* path,
                                     const gchar* interface, const gchar* property, GError** error,
                                     gpointer self);
    static void on_watcher_appeared(GDBusConnection*, const gchar* name, const gchar* owner,
                                    gpointer self);
    // Asynchronous steps; each returns without touching the tray when it was cancelled,
    // which the destructor does first.
    static void on_bus_ready(GObject*, GAsyncResult* result, gpointer self);
    static void on_name_reply(GObject*, GAsyncResult* result, gpointer self);

    void build_menu();
    void export_item();
    void watch_for_watchers();
    GVariant* icon_pixmaps() const;
    void emit_item_signal(const char* name);

    TrayOptions options_;
    std::string tooltip_;  // starts as options_.tooltip, which stays the item's title
    GObjectPtr<GDBusConnection> connection_;
    GObjectPtr<GCancellable> cancellable_;
    GDBusNodeInfo* node_info_ = nullptr;
    guint object_id_ = 0;
    guint watch_id_ = 0;
    std::string bus_name_;
    bool owns_well_known_name_ = false;
    // From the host's ProvideXdgActivationToken, for the next Activate; used once.
    std::string pending_activation_token_;
    GObjectPtr<DbusmenuServer> menu_server_;
    GObjectPtr<DbusmenuMenuitem> menu_root_;
    std::map<std::string, DbusmenuMenuitem*> items_by_id_;  // owned by menu_root_
    std::vector<std::unique_ptr<MenuEntry>> entries_;
};

}  // namespace velmora::platform::gtk
