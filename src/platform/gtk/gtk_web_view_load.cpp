// GtkWebView's load reports: the main frame's load started, committed, stayed or failed
// (sorted by cause), and a lost web process.
#include <string>
#include <utility>

#include "platform/gtk/gtk_web_view.h"

namespace velmora::platform::gtk {

namespace {

// Sorts the engine's report of a failed main-frame load: only a failure to reach the server
// is a network failure; a load replaced or stopped by a decision is no failure at all.
LoadFailureKind classify_load_error(const GError* error) {
    // Without an error there is no domain to read, so the cause stays unspecified.
    if (!error) return LoadFailureKind::other;
    // Error codes are plain integers that mean something only within their domain, so the domain
    // is compared before a code is looked at.
    if (error->domain == WEBKIT_NETWORK_ERROR) {
        switch (error->code) {
            case WEBKIT_NETWORK_ERROR_CANCELLED:
                return LoadFailureKind::cancelled;
            case WEBKIT_NETWORK_ERROR_FAILED:
            case WEBKIT_NETWORK_ERROR_TRANSPORT:
                return LoadFailureKind::network;
            // Causes such as an unknown protocol or a missing file land here: the server's
            // reachability has nothing to do with them.
            default:
                return LoadFailureKind::other;
        }
    }
    // A navigation that a policy decision turns into a download is interrupted this way and counts
    // as cancelled; other policy errors, such as a type that cannot be shown, are other.
    if (error->domain == WEBKIT_POLICY_ERROR) {
        return error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE
                   ? LoadFailureKind::cancelled
                   : LoadFailureKind::other;
    }
    // A host name that cannot be resolved is a network failure whatever the resolver's code.
    if (error->domain == G_RESOLVER_ERROR) return LoadFailureKind::network;
    if (error->domain == G_TLS_ERROR) return LoadFailureKind::tls;
    if (error->domain == SOUP_SESSION_ERROR) return LoadFailureKind::network;
    if (error->domain == G_IO_ERROR) {
        // Refused, reset, closed before a response ("Connection terminated unexpectedly"),
        // timed out, unreachable, a proxy that failed: the server is away.
        return error->code == G_IO_ERROR_CANCELLED ? LoadFailureKind::cancelled
                                                   : LoadFailureKind::network;
    }
    return LoadFailureKind::other;
}

// The answer the document being committed came with; by the commit its response is in.
MainResponse main_response_of(WebKitWebView* view) {
    // Filled step by step; a missing piece ends the filling early and leaves the remaining fields
    // at their initial values.
    MainResponse answer;
    const char* uri = webkit_web_view_get_uri(view);
    answer.url = text_or_empty(uri);
    WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
    // Both the resource and its response can be null; the caller then gets an answer with only the
    // address.
    WebKitURIResponse* response = resource ? webkit_web_resource_get_response(resource) : nullptr;
    if (!response) return answer;
    answer.status = static_cast<int>(webkit_uri_response_get_status_code(response));
    // Responses that did not come over HTTP have no headers. For a 503 with "Retry-After: 120",
    // status becomes 503 and retry_after gets the text "120", not interpreted here.
    if (SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response)) {
        if (const char* value = soup_message_headers_get_one(headers, "Retry-After"))
            answer.retry_after = value;
    }
    return answer;
}

// The flags are a bit set, so several problems can hold at once. Their texts are joined in table
// order: an expired certificate from an unknown issuer gives "the certificate is not signed by a
// trusted authority; the certificate has expired".
std::string describe_certificate_problems(GTlsCertificateFlags flags) {
    static const std::pair<GTlsCertificateFlags, const char*> kTexts[] = {
        {G_TLS_CERTIFICATE_UNKNOWN_CA, "the certificate is not signed by a trusted authority"},
        {G_TLS_CERTIFICATE_BAD_IDENTITY, "the certificate does not belong to this host"},
        {G_TLS_CERTIFICATE_NOT_ACTIVATED, "the certificate is not valid yet"},
        {G_TLS_CERTIFICATE_EXPIRED, "the certificate has expired"},
        {G_TLS_CERTIFICATE_REVOKED, "the certificate has been revoked"},
        {G_TLS_CERTIFICATE_INSECURE, "the certificate uses an insecure algorithm"},
        {G_TLS_CERTIFICATE_GENERIC_ERROR, "the certificate could not be checked"},
    };
    std::string text;
    for (const auto& [flag, what] : kTexts) {
        if (!(flags & flag)) continue;
        if (!text.empty()) text += "; ";
        text += what;
    }
    // Covers flags that match no table entry, zero included, so the message is never empty.
    return text.empty() ? "the certificate was not accepted" : text;
}

}  // namespace

// Closes a main-frame load once, whichever signal notices its end first. After a commit the flag
// is already clear, so the later stop of loading returns at the first test and does not report
// stayed.
void GtkWebView::main_frame_load_ended(bool committed) {
    if (!main_frame_loading_) return;
    // Cleared before the callback runs: if stayed() starts another load, the flag set by that load
    // must not be wiped afterwards.
    main_frame_loading_ = false;
    if (!committed && options_.page_events.stayed) options_.page_events.stayed();
}

// Connects the load signals, which share main_frame_loading_. Those handlers get this object as
// their data, and the destructor relies on that to disconnect them all by data; view_ must exist
// already.
void GtkWebView::connect_page_events() {
    // A load that turns into a download, or answers 204, ends with neither a commit nor a
    // failure: the view just stops loading.
    g_signal_connect(view_, "notify::is-loading",
                     G_CALLBACK(+[](WebKitWebView* view, GParamSpec*, gpointer self) {
                         // The property changes at both ends of a load; only the change to "not
                         // loading" matters here.
                         if (webkit_web_view_is_loading(view)) return;
                         static_cast<GtkWebView*>(self)->main_frame_load_ended(false);
                     }),
                     this);
    g_signal_connect(view_, "load-changed",
                     G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
                         auto* w = static_cast<GtkWebView*>(self);
                         if (event == WEBKIT_LOAD_STARTED) {
                             w->main_frame_loading_ = true;
                             if (w->options_.page_events.started) w->options_.page_events.started();
                         }
                         // Redirects and the finished event are dropped too; the end of loading is
                         // noticed through is-loading above.
                         if (event != WEBKIT_LOAD_COMMITTED) return;
                         // Must come with true before loading stops, or the is-loading handler
                         // would report a committed page as stayed.
                         w->main_frame_load_ended(true);
                         const char* uri = webkit_web_view_get_uri(view);
                         // The watch exists only when the options list script documents. It is
                         // told of the commit before the program's callbacks run.
                         if (w->document_origin_)
                             w->document_origin_->committed(text_or_empty(uri));
                         const auto& events = w->options_.page_events;
                         // The response is reported before the commit, so the program already
                         // knows the status, say 503, when committed() arrives.
                         if (events.main_response) events.main_response(main_response_of(view));
                         if (events.committed) events.committed(text_or_empty(uri));
                     }),
                     this);
    g_signal_connect(view_, "load-failed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error,
                                    gpointer self) -> gboolean {
                         auto* w = static_cast<GtkWebView*>(self);
                         // A load that fails before its commit thus reports stayed() first and
                         // load_failed() second; one that breaks off after its commit reports only
                         // load_failed().
                         w->main_frame_load_ended(false);
                         // FALSE leaves the failure to WebKit's default handling, which can show
                         // its own error page.
                         if (!w->options_.page_events.load_failed) return FALSE;
                         LoadFailure failure;
                         failure.url = text_or_empty(uri);
                         failure.kind = classify_load_error(error);
                         failure.message = error && error->message ? error->message : "";
                         // The program's answer goes back to the engine: true means it has dealt
                         // with the failure, so WebKit's default handling is skipped.
                         return w->options_.page_events.load_failed(failure);
                     }),
                     this);
    // Never an exception for the certificate: the load stays failed, whatever is returned.
    g_signal_connect(view_, "load-failed-with-tls-errors",
                     G_CALLBACK(+[](WebKitWebView*, const char* uri, GTlsCertificate*,
                                    GTlsCertificateFlags errors, gpointer self) -> gboolean {
                         auto* w = static_cast<GtkWebView*>(self);
                         w->main_frame_load_ended(false);
                         if (!w->options_.page_events.load_failed) return FALSE;
                         LoadFailure failure;
                         failure.url = text_or_empty(uri);
                         // The signal itself names the cause, and it brings certificate flags
                         // instead of a GError, so classify_load_error is not involved.
                         failure.kind = LoadFailureKind::tls;
                         failure.message = describe_certificate_problems(errors);
                         return w->options_.page_events.load_failed(failure);
                     }),
                     this);
    g_signal_connect(
        view_, "web-process-terminated",
        G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
            auto* w = static_cast<GtkWebView*>(self);
            // The document went away with its process, so its origin is dropped first, even when
            // nobody listens for process_gone.
            if (w->document_origin_) w->document_origin_->forget();
            if (!w->options_.page_events.process_gone) return;
            // Stands for a crash and for whatever reason the two tests below do not recognise.
            PageGoneReason why = PageGoneReason::crashed;
            if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT)
                why = PageGoneReason::memory_limit;
            else if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
                why = PageGoneReason::terminated;
            w->options_.page_events.process_gone(why);
        }),
        this);
}
}  // namespace velmora::platform::gtk
