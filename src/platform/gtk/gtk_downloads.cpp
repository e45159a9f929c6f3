/*
 * Ties WebKit's download signals to the callbacks of a plan made for each download. When a
 * download starts, a DownloadState is attached to it and the other handlers are connected.
 * Deciding the destination looks up the decider by web view and stores its plan; later signals
 * report creation, progress and the outcome through that plan.
 */
#include "platform/gtk/gtk_downloads.h"

#include <memory>
#include <optional>
#include <string>

namespace velmora::platform::gtk {
namespace {

// One download's plan, kept on the WebKitDownload and freed with it.
struct DownloadState {
    std::optional<DownloadPlan> plan;
    // Set when the outcome is reported or the download refused; the plan's callbacks are not
    // called after that.
    bool ended = false;
};

constexpr const char* kStateKey = "velmora-download";

DownloadState* state_of(WebKitDownload* download) {
    return static_cast<DownloadState*>(g_object_get_data(G_OBJECT(download), kStateKey));
}

gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer data) {
    auto* lookup = static_cast<DownloadDeciderLookup*>(data);
    DownloadState* state = state_of(download);
    const DownloadDecider* decider = (*lookup)(webkit_download_get_web_view(download));
    if (!state || !decider || !*decider) {
        if (state) state->ended = true;
        webkit_download_cancel(download);
        return TRUE;
    }
    DownloadRequest request;
    request.suggested_name = suggested ? suggested : "";
    if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD))
        request.user_download_dir = dir;
    // Without a response yet, expected_bytes keeps its default.
    if (WebKitURIResponse* response = webkit_download_get_response(download))
        request.expected_bytes = webkit_uri_response_get_content_length(response);
    state->plan = (*decider)(request);
    if (!state->plan) {
        // Marked before the cancel, so that the failed signal it causes finds the download already
        // ended.
        state->ended = true;
        webkit_download_cancel(download);
        return TRUE;
    }
    // Never the engine's default place, and never over a file that is already there.
    webkit_download_set_allow_overwrite(download, FALSE);
    webkit_download_set_destination(download, state->plan->partial_path.c_str());
    return TRUE;
}

void on_created_destination(WebKitDownload* download, const gchar*, gpointer) {
    DownloadState* state = state_of(download);
    if (!state || state->ended || !state->plan || !state->plan->created) return;
    state->plan->created();
}

void on_received_data(WebKitDownload* download, guint64, gpointer) {
    DownloadState* state = state_of(download);
    if (!state || state->ended || !state->plan || !state->plan->received) return;
    // The callback gets the total received so far, not the size of this chunk. When it returns
    // false, ended stays unset so that on_failed can still report the cancel to the plan.
    if (!state->plan->received(webkit_download_get_received_data_length(download)))
        webkit_download_cancel(download);  // reported as failed
}

void on_failed(WebKitDownload* download, GError* error, gpointer) {
    DownloadState* state = state_of(download);
    // A download that fails before its destination is decided has no plan, so there is no callback
    // to tell.
    if (!state || state->ended || !state->plan) return;
    state->ended = true;
    if (state->plan->failed)
        state->plan->failed(error && error->message ? error->message : "failed");
}

// Also emitted after "failed"; only a download that did not fail is complete.
void on_finished(WebKitDownload* download, gpointer) {
    DownloadState* state = state_of(download);
    if (!state || state->ended || !state->plan) return;
    state->ended = true;
    if (state->plan->finished) state->plan->finished();
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    g_object_set_data_full(
        G_OBJECT(download), kStateKey, new DownloadState,
        +[](gpointer p) { delete static_cast<DownloadState*>(p); });
    // The lookup is only borrowed here; it belongs to the context's download-started connection.
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), data);
    g_signal_connect(download, "created-destination", G_CALLBACK(on_created_destination), nullptr);
    g_signal_connect(download, "received-data", G_CALLBACK(on_received_data), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
}

}  // namespace

// The lookup moves to the heap and is deleted when the signal connection goes. It runs anew for
// each download that asks for a destination, so the decider is the one current at that moment.
void handle_downloads(WebKitWebContext* context, DownloadDeciderLookup lookup) {
    g_signal_connect_data(
        context, "download-started", G_CALLBACK(on_download_started),
        new DownloadDeciderLookup(std::move(lookup)),
        +[](gpointer p, GClosure*) { delete static_cast<DownloadDeciderLookup*>(p); },
        GConnectFlags(0));
}

}  // namespace velmora::platform::gtk
