#include "app/navigation.h"

#include <algorithm>

#include "config/link_rules.h"
#include "config/url.h"

namespace velmora::app {
namespace {

platform::NavigationDecision allow() { return {true, {}}; }
platform::NavigationDecision deny(std::string load_instead = {}) {
    return {false, std::move(load_instead)};
}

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

    if (opens_new_context(request)) {
        if (request.user_gesture && url &&
            one_of(url->scheme, {"https", "http", "mailto", "tel"})) {
            hand_out(*url, launcher);
        }
        return deny();
    }

    if (!url) return allow();

    if (url->host && std::find(window_hosts.begin(), window_hosts.end(), *url->host) !=
                         window_hosts.end()) {
        if (url->scheme != "http") return allow();
        config::Url secure = *url;
        secure.scheme = "https";
        if (secure.port == config::default_port("https")) secure.port.reset();
        return deny(secure.serialize());
    }

    if (one_of(url->scheme, {"https", "http", "mailto"})) {
        if (request.user_gesture) hand_out(*url, launcher);
        return deny();
    }
    return allow();
}

}  // namespace velmora::app
