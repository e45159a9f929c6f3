#include "platform/gtk/gtk_web_view.h"

#include <memory>
#include <stdexcept>
#include <vector>

#include "platform/gtk/engine_tuning.h"
#include "platform/gtk/gobject_ptr.h"

namespace velmora::platform::gtk {

namespace {

// The program's own script world: the bridge's message handler is registered there and
// nowhere else, so `window.webkit.messageHandlers` does not exist for page scripts or for
// any frame; only the scripts the program puts in this world can post.
constexpr const char* kPrivateWorld = "velmora-bridge";
constexpr const char* kHandlerName = "velmora";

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

}  // namespace

GtkWebView::GtkWebView(const WindowOptions& options, WebKitWebContext* context)
    : options_(options) {
    GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    add_page_scripts(content.get());

    GObjectPtr<WebKitSettings> settings(webkit_settings_new());
    // Calls need camera and microphone through WebRTC; WebKitGTK ships both off.
    g_object_set(settings.get(), "enable-media-stream", TRUE, "enable-webrtc", TRUE,
                 "enable-mediasource", TRUE, "enable-developer-extras", FALSE, nullptr);
    tune_web_settings(settings.get());

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                         "user-content-manager", content.get(), "settings",
                                         settings.get(), nullptr));
    if (!view_) throw std::runtime_error("failed to create the web view");
    g_object_ref_sink(view_);

    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission_request), this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);
    connect_page_events();
    connect_capture_state();
    decide_engine_defaults();
    connect_notifications();
}

// The engine's own word on what the page holds of the devices, whoever asked for them.
void GtkWebView::connect_capture_state() {
    auto changed = +[](WebKitWebView* view, GParamSpec*, gpointer self) {
        auto* w = static_cast<GtkWebView*>(self);
        if (!w->options_.capture_changed) return;
        CaptureState state;
        state.camera =
            webkit_web_view_get_camera_capture_state(view) != WEBKIT_MEDIA_CAPTURE_STATE_NONE;
        state.microphone =
            webkit_web_view_get_microphone_capture_state(view) != WEBKIT_MEDIA_CAPTURE_STATE_NONE;
        w->options_.capture_changed(state);
    };
    g_signal_connect(view_, "notify::camera-capture-state", G_CALLBACK(changed), this);
    g_signal_connect(view_, "notify::microphone-capture-state", G_CALLBACK(changed), this);
}

// Scripts go only into the top frame of the documents the options list. The private world's
// come first: the page world's scripts hand their calls to it.
void GtkWebView::add_page_scripts(WebKitUserContentManager* content) {
    std::vector<const char*> documents;
    for (const auto& pattern : options_.script_documents) documents.push_back(pattern.c_str());
    documents.push_back(nullptr);
    auto add = [&](const std::string& source, const char* world) {
        WebKitUserScript* script =
            world
                ? webkit_user_script_new_for_world(
                      source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, documents.data(), nullptr)
                : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                         documents.data(), nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    };
    if (!options_.script_documents.empty()) {
        for (const auto& source : options_.private_scripts) add(source, kPrivateWorld);
        for (const auto& source : options_.scripts) add(source, nullptr);
        document_origin_ =
            std::make_unique<DocumentOriginWatch>(content, kPrivateWorld, documents.data());
    }
    if (options_.on_message) {
        webkit_user_content_manager_register_script_message_handler_with_reply(
            content, kHandlerName, kPrivateWorld);
        g_signal_connect(content, "script-message-with-reply-received::velmora",
                         G_CALLBACK(on_script_message), this);
    }
}

GtkWebView::~GtkWebView() {
    set_visible_hint(false);
    // The view and its content manager can outlive this object (the widget tree holds
    // them until the window is destroyed): stop them calling us.
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view_);
    g_signal_handlers_disconnect_by_data(content, this);
    if (options_.on_message)
        webkit_user_content_manager_unregister_script_message_handler_in_world(
            content, kHandlerName, kPrivateWorld);
    g_signal_handlers_disconnect_by_data(view_, this);
    g_object_unref(view_);
}

void GtkWebView::start() {
    if (!options_.url.empty()) load_url(options_.url);
}

std::string GtkWebView::current_url() const {
    const char* uri = webkit_web_view_get_uri(view_);
    return text_or_empty(uri);
}

// The engine does not say who started a navigation: the address the program asked for is
// kept until its navigation comes up for decision, so only that one counts as the program's.
void GtkWebView::load_url(const std::string& url) {
    program_load_ = url;
    webkit_web_view_load_uri(view_, url.c_str());
}

void GtkWebView::evaluate_script(const std::string& script) {
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

void GtkWebView::set_visible_hint(bool visible) {
    if (visible == shown_) return;
    shown_ = visible;
    view_shown(webkit_web_view_get_context(view_), visible);
}

void GtkWebView::reload() { webkit_web_view_reload(view_); }

void GtkWebView::set_zoom(double level) { webkit_web_view_set_zoom_level(view_, level); }

double GtkWebView::zoom() const { return webkit_web_view_get_zoom_level(view_); }

gboolean GtkWebView::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                       WebKitScriptMessageReply* reply, gpointer self) {
    auto* w = static_cast<GtkWebView*>(self);
    // The bridge's script posts text. Anything else is no call, and is not turned into text
    // here: an empty body is refused (and reported) unread.
    std::string body;
    if (jsc_value_is_string(value)) {
        GCharPtr text(jsc_value_to_string(value));
        body = text ? text.get() : "";
    }
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    w->options_.on_message(body, [pending](const std::string& json) { pending->send(json); });
    return TRUE;
}

}  // namespace velmora::platform::gtk
