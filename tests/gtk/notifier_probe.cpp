// Drives the GTK notifier from a test: one JSON request per line on standard input, one
// JSON line per event on standard output. Posts come from a separate thread, as page
// commands do, and responses are printed from the main loop where they arrive.
//   {"title": "...", "body": "...", "sound": "...", "actions": [["id", "Title"]], "wait": true}
//   -> {"posted": "<title>"}, later {"response": "<title>", "kind": "clicked"|"action"|"closed",
//      "action": "<id>"} plus "token" when the server sent an activation token for it
// With {"engine": {"destination": "...", "path": "...", "title": "...", "body": "..."}} the
// probe sends a Notify of its own on the shared session connection, unmarked, as the web
// engine sends a service worker's:
//   -> {"engine_reply": "<title>", "id": N} or {"engine_error": "<title>"}, and a click the
//      notifier takes for one of the engine's as {"engine_click": "<token>"}
// An empty line or end of input ends the program.
#include <gio/gio.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/gtk/gtk_notifier.h"

using velmora::platform::NotificationRequest;
using velmora::platform::NotificationResponse;

namespace {

struct Probe {
    velmora::platform::gtk::GtkNotifier notifier;
    GMainLoop* loop = nullptr;
};

void print(const nlohmann::json& line) {
    std::printf("%s\n", line.dump().c_str());
    std::fflush(stdout);
}

const char* kind_name(NotificationResponse::Kind kind) {
    switch (kind) {
        case NotificationResponse::Kind::clicked: return "clicked";
        case NotificationResponse::Kind::action: return "action";
        case NotificationResponse::Kind::closed: return "closed";
    }
    return "?";
}

void post(Probe& probe, const nlohmann::json& in) {
    NotificationRequest request;
    request.app_name = "Velmora";
    request.desktop_entry = "com.velmora.desktop";
    request.title = in.value("title", "");
    request.body = in.value("body", "");
    if (in.contains("sound")) request.sound = in["sound"].get<std::string>();
    for (const auto& pair : in.value("actions", nlohmann::json::array())) {
        request.actions.push_back({pair[0].get<std::string>(), pair[1].get<std::string>()});
    }
    velmora::platform::NotificationCallback callback;
    if (in.value("wait", false)) {
        callback = [title = request.title](const NotificationResponse& r) {
            nlohmann::json line{{"response", title}, {"kind", kind_name(r.kind)}, {"action", r.action_id}};
            if (!r.activation_token.empty()) line["token"] = r.activation_token;
            print(line);
        };
    }
    std::thread([&probe, request = std::move(request), callback = std::move(callback)]() mutable {
        probe.notifier.post(std::move(request), std::move(callback));
    }).join();
    print({{"posted", in.value("title", "")}});
}

void send_as_engine(const nlohmann::json& in) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return;
    const std::string title = in.value("title", "");
    GVariantBuilder actions, hints;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_dbus_connection_call(
        bus, in.value("destination", "").c_str(), in.value("path", "").c_str(),
        "org.freedesktop.Notifications", "Notify",
        g_variant_new("(susssasa{sv}i)", "engine", 0u, "", title.c_str(),
                      in.value("body", "").c_str(), &actions, &hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::string> title(static_cast<std::string*>(data));
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
            if (!reply) {
                print({{"engine_error", *title}});
                return;
            }
            guint32 id = 0;
            g_variant_get(reply, "(u)", &id);
            g_variant_unref(reply);
            print({{"engine_reply", *title}, {"id", id}});
        },
        new std::string(title));
    g_object_unref(bus);
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer data) {
    auto* probe = static_cast<Probe*>(data);
    gchar* raw = nullptr;
    gsize length = 0;
    if (g_io_channel_read_line(channel, &raw, &length, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
        g_main_loop_quit(probe->loop);
        return G_SOURCE_REMOVE;
    }
    std::string line(raw, length);
    g_free(raw);
    auto in = nlohmann::json::parse(line, nullptr, false);
    if (in.is_discarded() || !in.is_object()) {
        g_main_loop_quit(probe->loop);
        return G_SOURCE_REMOVE;
    }
    if (in.contains("engine"))
        send_as_engine(in["engine"]);
    else
        post(*probe, in);
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main() {
    Probe probe;
    probe.loop = g_main_loop_new(nullptr, FALSE);
    velmora::platform::EngineNotificationRules rules;
    rules.app_name = "Velmora";
    rules.desktop_entry = "com.velmora.desktop";
    rules.on_click = [](const std::string& token) { print({{"engine_click", token}}); };
    probe.notifier.adopt_engine_notifications(std::move(rules));
    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, GIOCondition(G_IO_IN | G_IO_HUP), on_input, &probe);
    g_main_loop_run(probe.loop);
    g_io_channel_unref(input);
    g_main_loop_unref(probe.loop);
    return 0;
}
