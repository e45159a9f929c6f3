#include "app/navigation.h"

#include <algorithm>

#include "config/url.h"

namespace velmora::app {
namespace {

platform::NavigationDecision allow() { return {true, {}}; }
platform::NavigationDecision deny(std::string load_instead = {}) {
    return {false, std::move(load_instead)};
}

}  // namespace

platform::NavigationDecision decide_navigation(const std::string& url_text,
                                               const std::array<std::string, 3>& window_hosts,
                                               platform::Launcher& launcher) {
    auto url = config::parse_url(url_text);
    if (!url) return allow();

    if (url->host && std::find(window_hosts.begin(), window_hosts.end(), *url->host) !=
                         window_hosts.end()) {
        if (url->scheme != "http") return allow();
        config::Url secure = *url;
        secure.scheme = "https";
        if (secure.port == config::default_port("https")) secure.port.reset();
        return deny(secure.serialize());
    }

    if (url->scheme == "https" || url->scheme == "http" || url->scheme == "mailto") {
        // Nothing to report if it fails: the user just sees nothing open.
        launcher.open(url->serialize(), std::nullopt, nullptr);
        return deny();
    }
    return allow();
}

}  // namespace velmora::app
