#include "app/navigation.h"

#include <algorithm>

#include "config/link_rules.h"
#include "config/url.h"

namespace velmora::app {
namespace {

platform::NavigationDecision allow() { return {true}; }
platform::NavigationDecision deny() { return {false}; }

bool one_of(const std::string& scheme, std::initializer_list<const char*> schemes) {
    return std::any_of(schemes.begin(), schemes.end(), [&](const char* s) { return scheme == s; });
}

// Nothing to report if it fails: the user just sees nothing open.
void hand_out(const config::Url& url, platform::Launcher& launcher) {
    launcher.open(config::mail_client_url(url).serialize(), std::nullopt, nullptr);
}

}  // namespace

bool opens_new_context(const platform::NavigationRequest& request) {
    if (request.new_window) return true;
    const auto& m = request.modifiers;
    bool primary_or_keyboard = request.mouse_button == 0 || request.mouse_button == 1;
    return request.link_click && primary_or_keyboard && (m.ctrl || m.shift) && !m.meta && !m.alt;
}

platform::NavigationDecision decide_navigation(const platform::NavigationRequest& request,
                                               const std::array<std::string, 3>& window_hosts,
                                               platform::Launcher& launcher) {
    auto url = config::parse_url(request.url);
    auto is_window_host = [&](const config::Url& u) {
        return u.host &&
               std::find(window_hosts.begin(), window_hosts.end(), *u.host) != window_hosts.end();
    };

    if (opens_new_context(request)) {
        if (request.user_gesture && url &&
            one_of(url->scheme, {"https", "http", "mailto", "tel"})) {
            hand_out(*url, launcher);
        }
        return deny();
    }

    if (request.by_program) return allow();
    if (!url) return deny();

    if (is_window_host(*url)) {
        if (one_of(url->scheme, {"https", "wss"})) return allow();
        // Plain http is never shown, and never swapped for its https form here: the engine
        // does not say which frame a navigation is for, so a replacement loaded into the
        // view would let any frame's link move the whole window. Upgrading is the service's
        // (HSTS, its own redirects). An address the user asked for goes to the browser,
        // which has an address bar to show where it leads.
        if (url->scheme == "http" && request.user_gesture) hand_out(*url, launcher);
        return deny();
    }

    if (one_of(url->scheme, {"https", "http", "mailto", "tel"})) {
        if (request.user_gesture) hand_out(*url, launcher);
        return deny();
    }
    if (url->scheme == "about" && (url->path == "blank" || url->path == "srcdoc") && !url->query) {
        return allow();
    }
    if (url->scheme == "blob") {
        // blob:<origin>/<id>: only what a service page made.
        auto inner = config::parse_url(url->path);
        if (inner && inner->scheme == "https" && is_window_host(*inner)) return allow();
    }
    return deny();
}

}  // namespace velmora::app
