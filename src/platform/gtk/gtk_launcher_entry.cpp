#include "platform/gtk/gtk_launcher_entry.h"

#include <gio/gio.h>

#include <optional>

#include "platform/gtk/bus_flush.h"
#include "platform/gtk/gobject_ptr.h"

namespace velmora::platform::gtk {
namespace {

constexpr const char* kInterface = "com.canonical.Unity.LauncherEntry";
// Docks listen for the signal from any object; the path only has to be a valid one of ours.
constexpr const char* kObjectPath = "/com/velmora/desktop/LauncherEntry";

}  // namespace

struct GtkLauncherEntry::State {
    bool alive = true;
    bool connecting = false;
    GObjectPtr<GDBusConnection> connection;
    std::optional<LauncherEntryState> unsent;  // the latest state, while the bus is not there yet
};

namespace {

using StateRef = std::shared_ptr<GtkLauncherEntry::State>;

void emit_update(GDBusConnection* connection, const LauncherEntryState& state) {
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(state.count));
    g_variant_builder_add(&properties, "{sv}", "count-visible",
                          g_variant_new_boolean(state.count_visible));
    // A broadcast: nothing waits for an answer, so this never blocks.
    g_dbus_connection_emit_signal(connection, nullptr, kObjectPath, kInterface, "Update",
                                  g_variant_new("(sa{sv})", state.app_uri.c_str(), &properties),
                                  nullptr);
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<StateRef> holder(static_cast<StateRef*>(data));
    StateRef state = *holder;
    GObjectPtr<GDBusConnection> connection(g_bus_get_finish(result, nullptr));
    state->connecting = false;
    // No session bus: no dock to tell. The next update tries again.
    if (!state->alive || !connection) return;
    state->connection = std::move(connection);
    if (state->unsent) emit_update(state->connection.get(), *state->unsent);
    state->unsent.reset();
}

}  // namespace

GtkLauncherEntry::GtkLauncherEntry() : state_(std::make_shared<State>()) {}

GtkLauncherEntry::~GtkLauncherEntry() {
    state_->alive = false;
    // The loop has ended: make sure the last update (the clear at exit) leaves the process.
    flush_before_exit(state_->connection.get());
    state_->connection.reset();
}

void GtkLauncherEntry::update(const LauncherEntryState& state) {
    if (state_->connection) {
        emit_update(state_->connection.get(), state);
        return;
    }
    state_->unsent = state;
    if (state_->connecting) return;
    state_->connecting = true;
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, new StateRef(state_));
}

}  // namespace velmora::platform::gtk
