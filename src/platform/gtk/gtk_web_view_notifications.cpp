// GtkWebView's notifications: the engine's Notification objects are handed to the window,
// and the notification permission is answered from the origins allowed at the start.
#include <memory>
#include <string>

#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/gtk_web_view.h"

namespace velmora::platform::gtk {

namespace {

// The engine's notification, handed to the program. The engine keeps its own reference until
// the notification is closed; ours keeps it alive for clicked() and closed() afterwards.
class EnginePageNotification final : public PageNotification,
                                     public std::enable_shared_from_this<EnginePageNotification> {
  public:
    explicit EnginePageNotification(WebKitNotification* notification)
        : notification_(WEBKIT_NOTIFICATION(g_object_ref(notification))) {
        title = text_or_empty(webkit_notification_get_title(notification));
        body = text_or_empty(webkit_notification_get_body(notification));
        tag = text_or_empty(webkit_notification_get_tag(notification));
    }
    ~EnginePageNotification() override {
        if (closed_handler_) g_signal_handler_disconnect(notification_.get(), closed_handler_);
    }
    // Listens for the page's close() (and the engine's own withdrawal).
    void watch() {
        closed_handler_ = g_signal_connect_data(
            notification_.get(), "closed", G_CALLBACK(+[](WebKitNotification*, gpointer data) {
                auto self = static_cast<std::weak_ptr<EnginePageNotification>*>(data)->lock();
                if (!self || self->done_) return;
                self->done_ = true;
                if (self->on_withdrawn) self->on_withdrawn();
            }),
            new std::weak_ptr<EnginePageNotification>(weak_from_this()),
            [](gpointer data, GClosure*) {
                delete static_cast<std::weak_ptr<EnginePageNotification>*>(data);
            },
            GConnectFlags(0));
    }
    void clicked() override {
        if (done_) return;
        webkit_notification_clicked(notification_.get());
    }
    void closed() override {
        if (done_) return;
        done_ = true;
        webkit_notification_close(notification_.get());
    }

  private:
    GObjectPtr<WebKitNotification> notification_;
    gulong closed_handler_ = 0;
    bool done_ = false;
};

}  // namespace

void GtkWebView::connect_notifications() {
    // Handled here, never by the engine's default handler, which would send the notification
    // to the desktop by itself.
    g_signal_connect(view_, "show-notification",
                     G_CALLBACK(+[](WebKitWebView*, WebKitNotification* notification,
                                    gpointer self) -> gboolean {
                         auto* w = static_cast<GtkWebView*>(self);
                         auto page = std::make_shared<EnginePageNotification>(notification);
                         if (w->document_origin_) page->origin = w->document_origin_->origin();
                         page->watch();
                         if (!w->options_.show_notification || !w->options_.show_notification(page))
                             page->closed();
                         return TRUE;
                     }),
                     this);
    // The origins that may notify are granted before the first page
    // (Platform::allow_notifications), and their requestPermission() is answered in the
    // page: a request that still comes here is another origin's (a frame's, a sandboxed
    // document's at the app's address), and is denied whatever the view shows. The request
    // does not say which document asks, so nothing else could be judged here.
    g_signal_connect(
        view_, "permission-request",
        G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer) -> gboolean {
            if (!WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return FALSE;
            webkit_permission_request_deny(request);
            return TRUE;
        }),
        nullptr);
    // navigator.permissions.query() says what Notification.permission says: "granted" for
    // the origins allowed from the start, and for every other origin "prompt", the query's
    // word for the engine's "default" (asking is then denied).
    g_signal_connect(
        view_, "query-permission-state",
        G_CALLBACK(+[](WebKitWebView*, WebKitPermissionStateQuery* query,
                       gpointer self) -> gboolean {
            if (g_strcmp0(webkit_permission_state_query_get_name(query), "notifications") != 0)
                return FALSE;
            auto* w = static_cast<GtkWebView*>(self);
            WebKitSecurityOrigin* origin = webkit_permission_state_query_get_security_origin(query);
            GCharPtr text(origin ? webkit_security_origin_to_string(origin) : nullptr);
            bool allowed = text && w->options_.notification_permission &&
                           w->options_.notification_permission(text.get());
            webkit_permission_state_query_finish(
                query, allowed ? WEBKIT_PERMISSION_STATE_GRANTED : WEBKIT_PERMISSION_STATE_PROMPT);
            return TRUE;
        }),
        this);
}
}  // namespace velmora::platform::gtk
