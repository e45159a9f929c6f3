#include "bridge/permission_check.h"

#include <optional>

#include "config/glob.h"
#include "config/url.h"
#include "framework/service.h"

namespace velmora::bridge {
namespace {

bool any_glob(const std::vector<std::string>& patterns, std::string_view label) {
    for (const auto& p : patterns) {
        if (config::glob_match(p, label)) return true;
    }
    return false;
}

bool grant_matches(const config::CommandGrant& grant, std::string_view window_label,
                   std::string_view webview_label, const PageOrigin& origin,
                   const std::optional<config::Url>& page_url) {
    if (grant.context == config::GrantContext::local) {
        if (!origin.local) return false;
    } else {
        // A remote page whose URL does not parse has no page_url, so it matches no grant at all.
        if (origin.local || !grant.remote || !page_url || !grant.remote->matches(*page_url)) {
            return false;
        }
    }
    // One fitting label is enough, window or webview; a grant with both lists empty matches
    // nothing.
    return any_glob(grant.windows, window_label) || any_glob(grant.webviews, webview_label);
}

}  // namespace

std::string address_origin(std::string_view url) {
    auto parsed = config::parse_url(url);
    if (!parsed || !parsed->host || parsed->host->empty()) return {};
    std::string origin = parsed->scheme + "://" + *parsed->host;
    // The parser leaves out the scheme's default port, as the engine does.
    if (parsed->port) origin += ":" + std::to_string(*parsed->port);
    return origin;
}

bool holds_address_origin(std::string_view url, std::string_view document_origin) {
    if (document_origin.empty() || document_origin == "null") return false;
    std::string own = address_origin(url);
    return !own.empty() && own == document_origin;
}

PageOrigin classify_origin(std::string_view current_url, std::string_view document_origin,
                           std::string_view local_origin) {
    PageOrigin origin{false, std::string(current_url), std::string(document_origin)};
    auto url = config::parse_url(current_url);
    auto local = config::parse_url(local_origin);
    if (url && local && url->scheme == local->scheme && url->host && local->host &&
        *url->host == *local->host && url->port == local->port && url->username.empty() &&
        url->password.empty()) {
        origin.local = true;
    }
    return origin;
}

CheckOutcome PermissionCheck::check(const std::string& command, std::string_view window_label,
                                    std::string_view webview_label,
                                    const PageOrigin& origin) const {
    // Judged by the document's origin as well as its address: a document at a granted
    // address whose own origin is another (an opaque one) may call nothing.
    if (!holds_address_origin(origin.url, origin.origin)) return {};
    // Calls to the application's own handler (no "plugin:" prefix) from a local page skip
    // the check: the application has no permission data of its own. There are no bridge
    // internal commands to exempt: channel messages are pushed, not fetched.
    if (origin.local && command.rfind(framework::kPluginPrefix, 0) != 0) return {true, {}};

    std::optional<config::Url> page_url;
    if (!origin.local) page_url = config::parse_url(origin.url);

    if (auto denied = data_.denied.find(command); denied != data_.denied.end()) {
        for (const auto& grant : denied->second) {
            if (grant_matches(grant, window_label, webview_label, origin, page_url)) return {};
        }
    }
    auto it = data_.grants.find(command);
    if (it == data_.grants.end()) return {};
    CheckOutcome outcome;
    for (const auto& grant : it->second) {
        if (grant_matches(grant, window_label, webview_label, origin, page_url)) {
            outcome.grants.push_back(grant);
        }
    }
    outcome.allowed = !outcome.grants.empty();
    return outcome;
}

}  // namespace velmora::bridge
