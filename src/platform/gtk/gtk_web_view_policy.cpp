// GtkWebView's navigation and permission policy: the engine's navigation and new-window
// requests go to the window's deciders, media-capture requests to its media decider, and what
// the engine would grant by itself (printing, pointer lock) is refused.
#include <vector>

#include "platform/gtk/gtk_web_view.h"

namespace velmora::platform::gtk {

// What the engine would otherwise grant any page or frame of the window on its own:
// - window.print(): refused. The engine would open the system's modal print dialog for any
//   document, a frame or a hidden window included, with no click and as often as a script
//   asks; a chat client has nothing to print that the user could not save or copy.
// - pointer lock: refused. It hides the pointer and keeps it in the page, which games need
//   and a chat client never does; a page that takes the pointer is one the user must fight.
// - fullscreen: kept. The engine grants it only for a click or key press in the page, the
//   window's Escape handling leaves it, and videos shared in a chat need it.
void GtkWebView::decide_engine_defaults() {
    g_signal_connect(view_, "print",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPrintOperation*, gpointer) -> gboolean {
                         return TRUE;
                     }),
                     nullptr);
}

namespace {

// The facts the engine gives about a navigation action; what they mean is the decider's.
NavigationRequest navigation_request(WebKitNavigationAction* action, bool new_window) {
    NavigationRequest request;
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    request.url = text_or_empty(uri);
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

}  // namespace velmora::platform::gtk
