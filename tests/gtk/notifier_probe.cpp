// Drives the GTK notifier from a test: one JSON request per line on standard input, one
// JSON line per event on standard output. Posts come from a separate thread, as page
// commands do, and responses are printed from the main loop where they arrive.
//   {"title": "...", "body": "...", "sound": "...", "actions": [["id", "Title"]], "wait": true}
//   -> {"posted": "<title>"}, later {"response": "<title>", "kind": "clicked"|"action"|"closed",
//      "action": "<id>"} plus "token" when the server sent an activation token for it
// An empty line or end of input ends the program.
#include <gio/gio.h>

#include <cstdio>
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
    post(*probe, in);
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main() {
    Probe probe;
    probe.loop = g_main_loop_new(nullptr, FALSE);
    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, GIOCondition(G_IO_IN | G_IO_HUP), on_input, &probe);
    g_main_loop_run(probe.loop);
    g_io_channel_unref(input);
    g_main_loop_unref(probe.loop);
    return 0;
}
