/*
 * Blocks the caller until the connection's flush completes or a timer runs out. Both events arrive
 * on a private main context, and each sets one flag of the shared Wait that the loop tests between
 * iterations.
 */
#include "platform/gtk/bus_flush.h"

#include <memory>

namespace velmora::platform::gtk {
namespace {

struct Wait {
    bool flushed = false;
    bool timed_out = false;
};

}  // namespace

void flush_before_exit(GDBusConnection* connection, guint limit_ms) {
    if (!connection || g_dbus_connection_is_closed(connection)) return;
    GMainContext* context = g_main_context_new();
    // Pushed before the flush starts, because GIO delivers an asynchronous result to the context
    // that is thread-default when the call is made; without this the loop below would not see it.
    g_main_context_push_thread_default(context);

    // Shared with the flush's callback, which never runs when the limit passes first:
    // nothing iterates this context afterwards.
    auto wait = std::make_shared<Wait>();
    g_dbus_connection_flush(
        connection, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::shared_ptr<Wait>> holder(static_cast<std::shared_ptr<Wait>*>(data));
            // The error is ignored: a failed flush ends the wait just as a successful one does.
            g_dbus_connection_flush_finish(G_DBUS_CONNECTION(source), result, nullptr);
            (*holder)->flushed = true;
        },
        new std::shared_ptr<Wait>(wait));

    GSource* limit = g_timeout_source_new(limit_ms);
    g_source_set_callback(
        limit,
        +[](gpointer data) -> gboolean {
            static_cast<Wait*>(data)->timed_out = true;
            return G_SOURCE_REMOVE;
        },
        wait.get(), nullptr);
    g_source_attach(limit, context);

    while (!wait->flushed && !wait->timed_out) g_main_context_iteration(context, TRUE);

    g_source_destroy(limit);
    g_source_unref(limit);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
}

}  // namespace velmora::platform::gtk
