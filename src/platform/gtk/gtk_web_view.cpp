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

// What the engine would otherwise grant any page or frame of the window on its own:
// - window.print(): refused. The engine would open the system's modal print dialog for any
//   document, a frame or a hidden window included, with no click and as often as a script
//   asks; a chat client has nothing to print that the user could not save or copy.
// - pointer lock: refused. It hides the pointer and keeps it in the page, which games need
//   and a chat client never does; a page that takes the pointer is one the user must fight.
// - fullscreen: kept. The engine grants it only for a click or key press in the page, the
//   window's Escape handling leaves it, and videos shared in a chat need it.
void GtkWebView::decide_engine_defaults() {
    g_signal_connect(view_, "print", G_CALLBACK(+[](WebKitWebView*, WebKitPrintOperation*,
                                                    gpointer) -> gboolean { return TRUE; }),
                     nullptr);
}

// Scripts go only into the top frame of the documents the options list. The private world's
// come first: the page world's scripts hand their calls to it.
void GtkWebView::add_page_scripts(WebKitUserContentManager* content) {
    std::vector<const char*> documents;
    for (const auto& pattern : options_.script_documents) documents.push_back(pattern.c_str());
    documents.push_back(nullptr);
    auto add = [&](const std::string& source, const char* world) {
        WebKitUserScript* script =
            world ? webkit_user_script_new_for_world(
                        source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, documents.data(),
                        nullptr)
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
        webkit_user_content_manager_unregister_script_message_handler_in_world(content, kHandlerName,
                                                                      kPrivateWorld);
    g_signal_handlers_disconnect_by_data(view_, this);
    g_object_unref(view_);
}

void GtkWebView::start() {
    if (!options_.url.empty()) load_url(options_.url);
}

std::string GtkWebView::current_url() const {
    const char* uri = webkit_web_view_get_uri(view_);
    return uri ? uri : "";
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

namespace {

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
    request.redirect = webkit_navigation_action_is_redirect(action);
    return request;
}

}  // namespace

namespace {

ContextAction context_action(WebKitContextMenuItem* item) {
    if (webkit_context_menu_item_is_separator(item)) return ContextAction::separator;
    switch (webkit_context_menu_item_get_stock_action(item)) {
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
            return ContextAction::open_link;
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
            return ContextAction::open_link_in_new_window;
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
            return ContextAction::open_image_in_new_window;
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
            return ContextAction::open_media_in_new_window;
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
            return ContextAction::open_frame_in_new_window;
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
            return ContextAction::download_link;
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
            return ContextAction::download_image;
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
            return ContextAction::download_media;
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
            return ContextAction::copy_link;
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
            return ContextAction::copy_image;
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD:
            return ContextAction::copy_image_address;
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_VIDEO_LINK_TO_CLIPBOARD:
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_AUDIO_LINK_TO_CLIPBOARD:
            return ContextAction::copy_media_link;
        case WEBKIT_CONTEXT_MENU_ACTION_COPY:
            return ContextAction::copy;
        case WEBKIT_CONTEXT_MENU_ACTION_CUT:
            return ContextAction::cut;
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
            return ContextAction::paste;
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
            return ContextAction::paste_as_plain_text;
        case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
            return ContextAction::delete_text;
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
            return ContextAction::select_all;
        case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
            return ContextAction::spelling_guess;
        case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
            return ContextAction::no_guesses_found;
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
            return ContextAction::ignore_spelling;
        case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
            return ContextAction::learn_spelling;
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
            return ContextAction::ignore_grammar;
        case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
            return ContextAction::input_methods;
        case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
            return ContextAction::unicode;
        case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
            return ContextAction::insert_emoji;
        case WEBKIT_CONTEXT_MENU_ACTION_FONT_MENU:
        case WEBKIT_CONTEXT_MENU_ACTION_BOLD:
        case WEBKIT_CONTEXT_MENU_ACTION_ITALIC:
        case WEBKIT_CONTEXT_MENU_ACTION_UNDERLINE:
        case WEBKIT_CONTEXT_MENU_ACTION_OUTLINE:
            return ContextAction::text_style;
        case WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_CONTROLS:
        case WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_LOOP:
        case WEBKIT_CONTEXT_MENU_ACTION_ENTER_VIDEO_FULLSCREEN:
        case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PLAY:
        case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PAUSE:
        case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_MUTE:
            return ContextAction::media_control;
        case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
            return ContextAction::go_back;
        case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
            return ContextAction::go_forward;
        case WEBKIT_CONTEXT_MENU_ACTION_STOP:
            return ContextAction::stop;
        case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
            return ContextAction::reload;
        case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
            return ContextAction::inspect_element;
        default:
            return ContextAction::other;
    }
}

// What a replaced entry opens when it is chosen.
struct ContextOpen {
    GtkWebView* view;
    ContextChoice::Fate fate;
    std::string url;
};

std::string text_or_empty(const char* text) { return text ? text : ""; }

}  // namespace

// The engine's menu, entry by entry under the program's rules; an empty menu is not shown.
gboolean GtkWebView::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                     WebKitHitTestResult* hit, gpointer self) {
    auto* w = static_cast<GtkWebView*>(self);
    const ContextMenuRules& rules = w->options_.context_menu;
    if (!rules.choose || !rules.open) return TRUE;
    std::vector<WebKitContextMenuItem*> items;
    std::vector<ContextAction> actions;
    for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
        items.push_back(item);
        actions.push_back(context_action(item));
    }
    ContextTarget target;
    if (webkit_hit_test_result_context_is_link(hit))
        target.link_url = text_or_empty(webkit_hit_test_result_get_link_uri(hit));
    if (webkit_hit_test_result_context_is_image(hit))
        target.image_url = text_or_empty(webkit_hit_test_result_get_image_uri(hit));
    if (webkit_hit_test_result_context_is_media(hit))
        target.media_url = text_or_empty(webkit_hit_test_result_get_media_uri(hit));
    std::vector<ContextChoice> choices = rules.choose(actions, target);
    if (choices.size() != items.size()) return TRUE;

    // The menu holds its entries: keep ours while it is emptied and filled again.
    for (auto* item : items) g_object_ref(item);
    webkit_context_menu_remove_all(menu);
    for (size_t i = 0; i < items.size(); ++i) {
        const ContextChoice& choice = choices[i];
        if (choice.fate == ContextChoice::Fate::keep) {
            webkit_context_menu_append(menu, items[i]);
        } else if (choice.fate != ContextChoice::Fate::remove) {
            // Each entry of one menu needs an action name of its own.
            std::string name = "velmora-context-" + std::to_string(i);
            GObjectPtr<GSimpleAction> action(g_simple_action_new(name.c_str(), nullptr));
            g_signal_connect_data(
                action.get(), "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
                    auto* open = static_cast<ContextOpen*>(data);
                    const auto& rules = open->view->options_.context_menu;
                    if (rules.open) rules.open(open->fate, open->url);
                }),
                new ContextOpen{w, choice.fate, choice.url},
                [](gpointer data, GClosure*) { delete static_cast<ContextOpen*>(data); },
                GConnectFlags(0));
            webkit_context_menu_append(
                menu, webkit_context_menu_item_new_from_gaction(G_ACTION(action.get()),
                                                                choice.label.c_str(), nullptr));
        }
    }
    for (auto* item : items) g_object_unref(item);
    return webkit_context_menu_get_n_items(menu) == 0;
}

gboolean GtkWebView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer self) {
    auto* w = static_cast<GtkWebView*>(self);
    bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && !new_window) return FALSE;
    if (!w->options_.decide_navigation) {
        if (!new_window) return FALSE;
        webkit_policy_decision_ignore(decision);  // never a second window
        return TRUE;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    NavigationRequest request = navigation_request(action, new_window);
    if (!new_window && !w->program_load_.empty() && !request.redirect &&
        request.url == w->program_load_) {
        request.by_program = true;
        w->program_load_.clear();
    }
    NavigationDecision verdict = w->options_.decide_navigation(request);
    // A refused navigation loads nothing in its place: the engine does not say which frame
    // it was for, and only the top view could be loaded.
    if (verdict.allow && !new_window)
        webkit_policy_decision_use(decision);
    else
        webkit_policy_decision_ignore(decision);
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
        // Refused, reset, closed before a response ("Connection terminated unexpectedly"),
        // timed out, unreachable, a proxy that failed: the server is away.
        return error->code == G_IO_ERROR_CANCELLED ? LoadFailureKind::cancelled
                                                   : LoadFailureKind::network;
    }
    return LoadFailureKind::other;
}

// The answer the document being committed came with; by the commit its response is in.
MainResponse main_response_of(WebKitWebView* view) {
    MainResponse answer;
    const char* uri = webkit_web_view_get_uri(view);
    answer.url = uri ? uri : "";
    WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
    WebKitURIResponse* response = resource ? webkit_web_resource_get_response(resource) : nullptr;
    if (!response) return answer;
    answer.status = static_cast<int>(webkit_uri_response_get_status_code(response));
    if (SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response)) {
        if (const char* value = soup_message_headers_get_one(headers, "Retry-After"))
            answer.retry_after = value;
    }
    return answer;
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

void GtkWebView::main_frame_load_ended(bool committed) {
    if (!main_frame_loading_) return;
    main_frame_loading_ = false;
    if (!committed && options_.page_events.stayed) options_.page_events.stayed();
}

void GtkWebView::connect_page_events() {
    // A load that turns into a download, or answers 204, ends with neither a commit nor a
    // failure: the view just stops loading.
    g_signal_connect(view_, "notify::is-loading",
                     G_CALLBACK(+[](WebKitWebView* view, GParamSpec*, gpointer self) {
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
                         if (event != WEBKIT_LOAD_COMMITTED) return;
                         w->main_frame_load_ended(true);
                         const char* uri = webkit_web_view_get_uri(view);
                         if (w->document_origin_) w->document_origin_->committed(uri ? uri : "");
                         const auto& events = w->options_.page_events;
                         if (events.main_response) events.main_response(main_response_of(view));
                         if (events.committed) events.committed(uri ? uri : "");
                     }),
                     this);
    g_signal_connect(view_, "load-failed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error,
                                    gpointer self) -> gboolean {
                         auto* w = static_cast<GtkWebView*>(self);
                         w->main_frame_load_ended(false);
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
                         auto* w = static_cast<GtkWebView*>(self);
                         w->main_frame_load_ended(false);
                         if (!w->options_.page_events.load_failed) return FALSE;
                         LoadFailure failure;
                         failure.url = uri ? uri : "";
                         failure.kind = LoadFailureKind::tls;
                         failure.message = describe_certificate_problems(errors);
                         return w->options_.page_events.load_failed(failure);
                     }),
                     this);
    g_signal_connect(
        view_, "web-process-terminated",
        G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
            auto* w = static_cast<GtkWebView*>(self);
            if (w->document_origin_) w->document_origin_->forget();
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
            notification_.get(), "closed",
            G_CALLBACK(+[](WebKitNotification*, gpointer data) {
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
    g_signal_connect(view_, "permission-request",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request,
                                    gpointer) -> gboolean {
                         if (!WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return FALSE;
                         webkit_permission_request_deny(request);
                         return TRUE;
                     }),
                     nullptr);
    // navigator.permissions.query() says what Notification.permission says: "granted" for
    // the origins allowed from the start, and for every other origin "prompt", the query's
    // word for the engine's "default" (asking is then denied).
    g_signal_connect(view_, "query-permission-state",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPermissionStateQuery* query,
                                    gpointer self) -> gboolean {
                         if (g_strcmp0(webkit_permission_state_query_get_name(query),
                                       "notifications") != 0)
                             return FALSE;
                         auto* w = static_cast<GtkWebView*>(self);
                         WebKitSecurityOrigin* origin =
                             webkit_permission_state_query_get_security_origin(query);
                         GCharPtr text(origin ? webkit_security_origin_to_string(origin) : nullptr);
                         bool allowed = text && w->options_.notification_permission &&
                                        w->options_.notification_permission(text.get());
                         webkit_permission_state_query_finish(
                             query, allowed ? WEBKIT_PERMISSION_STATE_GRANTED : WEBKIT_PERMISSION_STATE_PROMPT);
                         return TRUE;
                     }),
                     this);
}

// window.open from a script comes here without a policy decision first. The program keeps
// one web view: the request is shown to the decider (which may hand the address out) and
// no view is ever made for it.
GtkWidget* GtkWebView::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
    auto* w = static_cast<GtkWebView*>(self);
    if (w->options_.decide_navigation) {
        w->options_.decide_navigation(navigation_request(action, true));
    }
    return nullptr;
}

gboolean GtkWebView::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                                           gpointer self) {
    auto* w = static_cast<GtkWebView*>(self);
    if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) {
        webkit_permission_request_deny(request);  // see decide_engine_defaults
        return TRUE;
    }
    if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;
    if (!w->options_.decide_media) {
        webkit_permission_request_deny(request);
        return TRUE;
    }
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    std::vector<MediaKind> kinds;
    if (webkit_user_media_permission_is_for_display_device(media)) {
        kinds.push_back(MediaKind::other);
    } else {
        if (webkit_user_media_permission_is_for_audio_device(media))
            kinds.push_back(MediaKind::microphone);
        if (webkit_user_media_permission_is_for_video_device(media))
            kinds.push_back(MediaKind::camera);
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
