#include "platform/gtk/gtk_window.h"

#include <gdk/gdkkeysyms.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <memory>
#include <stdexcept>

#include "platform/gtk/engine_tuning.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/monitor_space.h"

namespace velmora::platform::gtk {

// ---- web view ----

std::string GtkWebView::current_url() const {
    const char* uri = webkit_web_view_get_uri(view_);
    return uri ? uri : "";
}

void GtkWebView::load_url(const std::string& url) { webkit_web_view_load_uri(view_, url.c_str()); }

void GtkWebView::evaluate_script(const std::string& script) {
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

void GtkWebView::set_visible_hint(bool /*visible*/) {}

// ---- window ----

namespace {

// Answers a page message once. A message the program never answers still gets a null reply
// when the last copy goes away, which the page's bridge treats as "no answer".
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
    // Owns one reference of each; shared through shared_ptr, never copied.
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    ~PendingReply() {
        if (reply) send_value(jsc_value_new_null(context));
        g_object_unref(context);
    }
    void send_value(JSCValue* value) {
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
        webkit_script_message_reply_unref(reply);
        reply = nullptr;
    }
    void send(const std::string& json) {
        if (!reply) return;
        send_value(jsc_value_new_string(context, json.c_str()));
    }
};

GdkPixbuf* pixbuf_from_rgba(const RgbaImage& image) {
    if (image.width == 0 || image.rgba.size() != size_t{image.width} * image.height * 4) return nullptr;
    GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8,
                                                  static_cast<int>(image.width),
                                                  static_cast<int>(image.height),
                                                  static_cast<int>(image.width * 4));
    g_bytes_unref(bytes);
    return pixbuf;
}

}  // namespace

GtkAppWindow::GtkAppWindow(const WindowOptions& options, WebKitWebContext* context,
                           std::function<void()> on_quit_shortcut)
    : label_(options.label), options_(options), on_quit_shortcut_(std::move(on_quit_shortcut)) {
    GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    for (const auto& source : options.scripts) {
        WebKitUserScript* script = webkit_user_script_new(
            source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content.get(), script);
        webkit_user_script_unref(script);
    }
    if (options.on_message) {
        webkit_user_content_manager_register_script_message_handler_with_reply(content.get(),
                                                                               "velmora", nullptr);
        g_signal_connect(content.get(), "script-message-with-reply-received::velmora",
                         G_CALLBACK(on_script_message), this);
    }

    GObjectPtr<WebKitSettings> settings(webkit_settings_new());
    // Calls need camera and microphone through WebRTC; WebKitGTK ships both off.
    g_object_set(settings.get(), "enable-media-stream", TRUE, "enable-webrtc", TRUE,
                 "enable-mediasource", TRUE, "enable-developer-extras", FALSE, nullptr);
    tune_web_settings(settings.get());

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                         "user-content-manager", content.get(), "settings",
                                         settings.get(), nullptr));
    if (!view_) throw std::runtime_error("failed to create the web view");
    web_view_ = GtkWebView(view_);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!window) throw std::runtime_error("failed to create the window");
    window_ = GTK_WINDOW(g_object_ref_sink(window));
    gtk_window_set_title(window_, options.title.c_str());
    gtk_window_set_default_size(window_, static_cast<int>(options.inner_size.width),
                                static_cast<int>(options.inner_size.height));
    if (options.min_inner_size.width || options.min_inner_size.height) {
        GdkGeometry hints{};
        hints.min_width = static_cast<int>(options.min_inner_size.width);
        hints.min_height = static_cast<int>(options.min_inner_size.height);
        gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
#ifdef GDK_WINDOWING_X11
    // Only an X11 window places itself. GTK finds the monitor to centre on by asking for
    // the pointer, which a Wayland seat without one does not have (a GDK critical at
    // every start); the compositor places the window there anyway.
    if (GDK_IS_X11_DISPLAY(gtk_widget_get_display(window))) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
#endif
    if (GdkPixbuf* icon = pixbuf_from_rgba(options.icon)) {
        gtk_window_set_icon(window_, icon);
        g_object_unref(icon);
    }
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));

    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
    g_signal_connect(window_, "key-press-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer self) -> gboolean {
                         auto* w = static_cast<GtkAppWindow*>(self);
                         bool ctrl = (event->state & gtk_accelerator_get_default_mod_mask()) ==
                                     GDK_CONTROL_MASK;
                         if (ctrl && (event->keyval == GDK_KEY_q || event->keyval == GDK_KEY_Q) &&
                             w->on_quit_shortcut_) {
                             w->on_quit_shortcut_();
                             return TRUE;
                         }
                         return FALSE;
                     }),
                     this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission_request), this);
    connect_page_events();

    if (options.visible) gtk_widget_show(GTK_WIDGET(window_));
    if (!options.url.empty()) webkit_web_view_load_uri(view_, options.url.c_str());
}

GtkAppWindow::~GtkAppWindow() {
    // The content manager can outlive this object (the view holds it): stop it calling us.
    if (view_) {
        WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view_);
        g_signal_handlers_disconnect_by_data(content, this);
        if (options_.on_message)
            webkit_user_content_manager_unregister_script_message_handler(content, "velmora");
    }
    if (window_) {
        g_signal_handlers_disconnect_by_data(window_, this);
        g_signal_handlers_disconnect_by_data(view_, this);
        gtk_widget_destroy(GTK_WIDGET(window_));
        g_object_unref(window_);
    }
}

int GtkAppWindow::scale() const { return gtk_widget_get_scale_factor(GTK_WIDGET(window_)); }

void GtkAppWindow::show() {
    gtk_widget_show(GTK_WIDGET(window_));
    hidden_position_.reset();
    web_view_.set_visible_hint(true);
}

void GtkAppWindow::hide() {
    // Once unmapped, GTK answers position queries with where it would place the window
    // anew (centred), not where it was; keep the real one for as long as it is hidden.
    if (gtk_widget_get_mapped(GTK_WIDGET(window_))) hidden_position_ = outer_position();
    gtk_widget_hide(GTK_WIDGET(window_));
    web_view_.set_visible_hint(false);
}

void GtkAppWindow::unminimize() { gtk_window_deiconify(window_); }

void GtkAppWindow::set_focus() {
    if (!gtk_widget_get_visible(GTK_WIDGET(window_)) || is_minimized()) return;
    guint32 timestamp = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
    // Window managers refuse to raise a window for a request without a real timestamp, and
    // a handoff from a second launch carries no user event of ours to take one from.
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
    if (gdk_window && GDK_IS_X11_WINDOW(gdk_window)) timestamp = gdk_x11_get_server_time(gdk_window);
#endif
    gtk_window_present_with_time(window_, timestamp);
}

void GtkAppWindow::set_focus_with_token(const std::string& activation_token) {
    if (!gtk_widget_get_visible(GTK_WIDGET(window_)) || is_minimized()) return;
    // A token is the peer's text: one that is not a plain printable string is not one the
    // desktop gave out, and the window is presented as without a token.
    bool usable = !activation_token.empty() && activation_token.size() <= 4096;
    for (unsigned char c : activation_token) usable = usable && c > 0x20 && c < 0x7f;
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
    if (usable && gdk_window) {
#ifdef GDK_WINDOWING_WAYLAND
        // GDK activates with the display's pending startup id on the next present, in
        // place of asking the compositor for a token of its own (which it only gives for
        // an input event of ours, and there is none behind a handoff).
        if (GDK_IS_WAYLAND_WINDOW(gdk_window)) {
            gdk_wayland_display_set_startup_notification_id(gdk_window_get_display(gdk_window),
                                                            activation_token.c_str());
        }
#endif
#ifdef GDK_WINDOWING_X11
        // The startup id carries the launch's user time and ends the launcher's busy
        // feedback; the present below still uses a fresh server time.
        if (GDK_IS_X11_WINDOW(gdk_window)) gtk_window_set_startup_id(window_, activation_token.c_str());
#endif
    }
    set_focus();
}

bool GtkAppWindow::is_visible() const { return gtk_widget_get_visible(GTK_WIDGET(window_)); }
bool GtkAppWindow::is_minimized() const { return state_ & GDK_WINDOW_STATE_ICONIFIED; }
bool GtkAppWindow::is_maximized() const {
    // Under Wayland GDK applies a new state as the compositor announces it but delivers the
    // configure event of the same change before the state event; ask the GdkWindow, so a
    // size report taken while maximising already knows it is not the size to keep.
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
    if (gdk_window && gtk_widget_get_mapped(GTK_WIDGET(window_)))
        return gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_MAXIMIZED;
    return gtk_window_is_maximized(window_);
}
bool GtkAppWindow::is_fullscreen() const { return state_ & GDK_WINDOW_STATE_FULLSCREEN; }
bool GtkAppWindow::is_decorated() const { return gtk_window_get_decorated(window_); }
bool GtkAppWindow::is_resizable() const { return gtk_window_get_resizable(window_); }

bool GtkAppWindow::can_position() const {
#ifdef GDK_WINDOWING_WAYLAND
    if (GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window_)))) return false;
#endif
    return true;
}

Size GtkAppWindow::inner_size() const {
    int w = 0, h = 0;
    gtk_window_get_size(window_, &w, &h);
    int s = scale();
    return {static_cast<uint32_t>(w * s), static_cast<uint32_t>(h * s)};
}

Position GtkAppWindow::outer_position() const {
    if (hidden_position_ && !gtk_widget_get_mapped(GTK_WIDGET(window_))) return *hidden_position_;
    int x = 0, y = 0;
    gtk_window_get_position(window_, &x, &y);
    int s = scale();
    return {x * s, y * s};
}

void GtkAppWindow::set_outer_position(Position p) {
    if (hidden_position_) hidden_position_ = p;
    int s = scale();
    gtk_window_move(window_, p.x / s, p.y / s);
}

void GtkAppWindow::set_inner_size(Size size) {
    int s = scale();
    gtk_window_resize(window_, std::max(1, static_cast<int>(size.width) / s),
                      std::max(1, static_cast<int>(size.height) / s));
}

void GtkAppWindow::flush_geometry() {
    // A move or resize of a mapped window waits for GTK's next layout pass, while a
    // state change goes to the window manager at once; send the geometry first so the
    // manager keeps it as the size to come back to from maximised or full screen.
    if (gtk_widget_get_mapped(GTK_WIDGET(window_))) gtk_container_check_resize(GTK_CONTAINER(window_));
}

void GtkAppWindow::maximize() {
    flush_geometry();
    gtk_window_maximize(window_);
}

void GtkAppWindow::set_fullscreen(bool on) {
    flush_geometry();
    if (on)
        gtk_window_fullscreen(window_);
    else
        gtk_window_unfullscreen(window_);
}

void GtkAppWindow::set_decorations(bool on) { gtk_window_set_decorated(window_, on); }

std::vector<MonitorRect> GtkAppWindow::monitors() const {
    std::vector<LogicalMonitor> logical;
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        GdkRectangle r;
        gdk_monitor_get_geometry(monitor, &r);
        logical.push_back({r.x, r.y, r.width, r.height, gdk_monitor_get_scale_factor(monitor)});
    }
    // The same factor as outer_position() uses, so the two can be compared.
    return monitors_in_window_space(logical, scale());
}

void GtkAppWindow::add_listener(WindowListener listener) { listeners_.push_back(std::move(listener)); }

void GtkAppWindow::emit(WindowEvent& event) {
    // Copy: a listener may add listeners.
    auto listeners = listeners_;
    for (auto& l : listeners) l(event);
}

gboolean GtkAppWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* w = static_cast<GtkAppWindow*>(self);
    WindowEvent event{WindowEventKind::close_requested};
    w->emit(event);
    if (event.prevent_close) return TRUE;
    // The program keeps its windows for its whole life; an unprevented close only hides.
    w->hide();
    return TRUE;
}

gboolean GtkAppWindow::on_configure(GtkWidget*, GdkEventConfigure*, gpointer self) {
    auto* w = static_cast<GtkAppWindow*>(self);
    Position position = w->outer_position();
    Size size = w->inner_size();
    if (position != w->last_position_) {
        w->last_position_ = position;
        WindowEvent event{WindowEventKind::moved, position, size};
        w->emit(event);
    }
    if (size != w->last_size_) {
        w->last_size_ = size;
        WindowEvent event{WindowEventKind::resized, position, size};
        w->emit(event);
    }
    return FALSE;
}

gboolean GtkAppWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    static_cast<GtkAppWindow*>(self)->state_ = event->new_window_state;
    return FALSE;
}

gboolean GtkAppWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
    WindowEvent event{WindowEventKind::focused};
    static_cast<GtkAppWindow*>(self)->emit(event);
    return FALSE;
}

gboolean GtkAppWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
    WindowEvent event{WindowEventKind::unfocused};
    static_cast<GtkAppWindow*>(self)->emit(event);
    return FALSE;
}

namespace {

// WebKitGTK asks about sub-frame navigations too, but does not say which frame a navigation
// is for. Loads that fill an <iframe> come as "other" navigations, so only link clicks, form
// submissions, history moves, reloads and redirects may load a replacement URL in the view;
// a refused frame load just stays empty and never moves the window.
bool may_load_in_view(WebKitNavigationAction* action) {
    if (webkit_navigation_action_is_redirect(action)) return true;
    switch (webkit_navigation_action_get_navigation_type(action)) {
        case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
        case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
        case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
        case WEBKIT_NAVIGATION_TYPE_RELOAD:
        case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
            return true;
        case WEBKIT_NAVIGATION_TYPE_OTHER:
            break;
    }
    return false;
}

// The facts the engine gives about a navigation action; what they mean is the decider's.
NavigationRequest navigation_request(WebKitNavigationAction* action, bool new_window) {
    NavigationRequest request;
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    request.url = uri ? uri : "";
    request.user_gesture = webkit_navigation_action_is_user_gesture(action);
    request.new_window = new_window;
    request.link_click =
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    request.mouse_button = static_cast<int>(webkit_navigation_action_get_mouse_button(action));
    guint state = webkit_navigation_action_get_modifiers(action);
    request.modifiers.ctrl = state & GDK_CONTROL_MASK;
    request.modifiers.shift = state & GDK_SHIFT_MASK;
    request.modifiers.alt = state & GDK_MOD1_MASK;
    request.modifiers.meta = state & (GDK_META_MASK | GDK_SUPER_MASK);
    return request;
}

}  // namespace

gboolean GtkAppWindow::on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer self) {
    auto* w = static_cast<GtkAppWindow*>(self);
    bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && !new_window) return FALSE;
    if (!w->options_.decide_navigation) {
        if (!new_window) return FALSE;
        webkit_policy_decision_ignore(decision);  // never a second window
        return TRUE;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    NavigationDecision verdict =
        w->options_.decide_navigation(navigation_request(action, new_window));
    if (verdict.allow && !new_window) {
        webkit_policy_decision_use(decision);
    } else {
        webkit_policy_decision_ignore(decision);
        if (!new_window && !verdict.load_instead.empty() && may_load_in_view(action)) {
            webkit_web_view_load_uri(view, verdict.load_instead.c_str());
        }
    }
    return TRUE;
}

namespace {

// Sorts the engine's report of a failed main-frame load: only a failure to reach the server
// is a network failure; a load replaced or stopped by a decision is no failure at all.
LoadFailureKind classify_load_error(const GError* error) {
    if (!error) return LoadFailureKind::other;
    if (error->domain == WEBKIT_NETWORK_ERROR) {
        switch (error->code) {
            case WEBKIT_NETWORK_ERROR_CANCELLED:
                return LoadFailureKind::cancelled;
            case WEBKIT_NETWORK_ERROR_FAILED:
            case WEBKIT_NETWORK_ERROR_TRANSPORT:
                return LoadFailureKind::network;
            default:
                return LoadFailureKind::other;
        }
    }
    if (error->domain == WEBKIT_POLICY_ERROR) {
        return error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE
                   ? LoadFailureKind::cancelled
                   : LoadFailureKind::other;
    }
    if (error->domain == G_RESOLVER_ERROR) return LoadFailureKind::network;
    if (error->domain == G_TLS_ERROR) return LoadFailureKind::tls;
    if (error->domain == SOUP_SESSION_ERROR) return LoadFailureKind::network;
    if (error->domain == G_IO_ERROR) {
        switch (error->code) {
            case G_IO_ERROR_CANCELLED:
                return LoadFailureKind::cancelled;
            case G_IO_ERROR_FAILED:
            case G_IO_ERROR_CONNECTION_REFUSED:
            case G_IO_ERROR_CONNECTION_CLOSED:
            case G_IO_ERROR_NOT_CONNECTED:
            case G_IO_ERROR_TIMED_OUT:
            case G_IO_ERROR_HOST_UNREACHABLE:
            case G_IO_ERROR_NETWORK_UNREACHABLE:
            case G_IO_ERROR_HOST_NOT_FOUND:
            case G_IO_ERROR_PROXY_FAILED:
            case G_IO_ERROR_PROXY_AUTH_FAILED:
            case G_IO_ERROR_PROXY_NEED_AUTH:
            case G_IO_ERROR_PROXY_NOT_ALLOWED:
                return LoadFailureKind::network;
            default:
                return LoadFailureKind::other;
        }
    }
    return LoadFailureKind::other;
}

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
    return text.empty() ? "the certificate was not accepted" : text;
}

}  // namespace

void GtkAppWindow::connect_page_events() {
    g_signal_connect(view_, "load-changed",
                     G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
                         auto* w = static_cast<GtkAppWindow*>(self);
                         if (event != WEBKIT_LOAD_COMMITTED || !w->options_.page_events.committed) return;
                         const char* uri = webkit_web_view_get_uri(view);
                         w->options_.page_events.committed(uri ? uri : "");
                     }),
                     this);
    g_signal_connect(view_, "load-failed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error,
                                    gpointer self) -> gboolean {
                         auto* w = static_cast<GtkAppWindow*>(self);
                         if (!w->options_.page_events.load_failed) return FALSE;
                         LoadFailure failure;
                         failure.url = uri ? uri : "";
                         failure.kind = classify_load_error(error);
                         failure.message = error && error->message ? error->message : "";
                         return w->options_.page_events.load_failed(failure);
                     }),
                     this);
    // Never an exception for the certificate: the load stays failed, whatever is returned.
    g_signal_connect(view_, "load-failed-with-tls-errors",
                     G_CALLBACK(+[](WebKitWebView*, const char* uri, GTlsCertificate*,
                                    GTlsCertificateFlags errors, gpointer self) -> gboolean {
                         auto* w = static_cast<GtkAppWindow*>(self);
                         if (!w->options_.page_events.load_failed) return FALSE;
                         LoadFailure failure;
                         failure.url = uri ? uri : "";
                         failure.kind = LoadFailureKind::tls;
                         failure.message = describe_certificate_problems(errors);
                         return w->options_.page_events.load_failed(failure);
                     }),
                     this);
    g_signal_connect(view_, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                    gpointer self) {
                         auto* w = static_cast<GtkAppWindow*>(self);
                         if (!w->options_.page_events.process_gone) return;
                         PageGoneReason why = PageGoneReason::crashed;
                         if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT)
                             why = PageGoneReason::memory_limit;
                         else if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
                             why = PageGoneReason::terminated;
                         w->options_.page_events.process_gone(why);
                     }),
                     this);
}

// window.open from a script comes here without a policy decision first. The program keeps
// one web view: the request is shown to the decider (which may hand the address out) and
// no view is ever made for it.
GtkWidget* GtkAppWindow::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
    auto* w = static_cast<GtkAppWindow*>(self);
    if (w->options_.decide_navigation) {
        w->options_.decide_navigation(navigation_request(action, true));
    }
    return nullptr;
}

gboolean GtkAppWindow::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                                             gpointer self) {
    auto* w = static_cast<GtkAppWindow*>(self);
    if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) || !w->options_.decide_media) return FALSE;
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    std::vector<MediaKind> kinds;
    if (webkit_user_media_permission_is_for_display_device(media)) {
        kinds.push_back(MediaKind::other);
    } else {
        if (webkit_user_media_permission_is_for_audio_device(media)) kinds.push_back(MediaKind::microphone);
        if (webkit_user_media_permission_is_for_video_device(media)) kinds.push_back(MediaKind::camera);
        if (kinds.empty()) kinds.push_back(MediaKind::other);
    }
    bool all_allowed = true;
    for (MediaKind kind : kinds) {
        MediaDecision d = w->options_.decide_media(kind);
        if (d == MediaDecision::deny) {
            webkit_permission_request_deny(request);
            return TRUE;
        }
        if (d != MediaDecision::allow) all_allowed = false;
    }
    if (all_allowed) {
        webkit_permission_request_allow(request);
        return TRUE;
    }
    return FALSE;  // the engine's own handling decides
}

gboolean GtkAppWindow::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                         WebKitScriptMessageReply* reply, gpointer self) {
    auto* w = static_cast<GtkAppWindow*>(self);
    std::string body;
    if (jsc_value_is_string(value)) {
        GCharPtr text(jsc_value_to_string(value));
        body = text ? text.get() : "";
    } else {
        GCharPtr json(jsc_value_to_json(value, 0));
        body = json ? json.get() : "";
    }
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    w->options_.on_message(body, [pending](const std::string& json) { pending->send(json); });
    return TRUE;
}

}  // namespace velmora::platform::gtk
