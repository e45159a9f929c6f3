/*
 * Turns pattern text into one glob per URL component and tests parsed URLs against them. parse
 * splits the text in the same order as parse_url and applies the same normal form, lower-case
 * scheme and host and no default port, because matches compares the components without normalising
 * anything itself. A change to that form in the URL parser therefore has to be made here as well.
 * All components must match.
 */
#include "config/url_pattern.h"

#include <charconv>

#include "config/glob.h"

namespace velmora::config {
namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lower(c);
    return out;
}

// Pattern syntax we do not implement; refusing it keeps a grant from meaning less (or more)
// than its text says.
bool has_unsupported_syntax(std::string_view component, bool colon_allowed) {
    for (char c : component) {
        switch (c) {
            case '(': case ')': case '{': case '}': case '\\': case '+':
                return true;
            // A colon could open a named group, so it is refused in host and path and taken
            // literally in query and fragment.
            case ':':
                if (!colon_allowed) return true;
                break;
            default:
                if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return true;
        }
    }
    return false;
}

}  // namespace

std::optional<UrlPattern> UrlPattern::parse(std::string_view text) {
    UrlPattern p;
    p.text_ = std::string(text);

    size_t sep = text.find("://");
    // The "://" is required, so a pattern like "mailto:*" does not parse here.
    if (sep == std::string_view::npos || sep == 0) return std::nullopt;
    std::string_view scheme = text.substr(0, sep);
    for (char c : scheme) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '+' || c == '-' || c == '.' || c == '*';
        if (!ok) return std::nullopt;
    }
    p.scheme_ = lower(scheme);
    std::string_view rest = text.substr(sep + 3);

    std::string_view fragment, query;
    bool has_fragment = false, has_query = false;
    if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
        fragment = rest.substr(hash + 1);
        rest = rest.substr(0, hash);
        has_fragment = true;
    }
    if (size_t q = rest.find('?'); q != std::string_view::npos) {
        query = rest.substr(q + 1);
        rest = rest.substr(0, q);
        has_query = true;
    }
    size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    std::string_view path = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);

    // User info is refused outright, since the pattern has no field to keep it in and would
    // otherwise ignore what was written.
    if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
    std::string_view host = authority;
    if (size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        std::string_view port = authority.substr(colon + 1);
        if (port == "*") {
            p.port_.assign(1, '*');  // (assign from a literal trips a GCC 12 -Wrestrict false positive)
        } else if (!port.empty()) {
            unsigned value = 0;
            auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
            if (ec != std::errc{} || end != port.data() + port.size() || value > 65535) {
                return std::nullopt;
            }
            // A port written as the scheme's default is the default.
            if (config::default_port(p.scheme_) != static_cast<uint16_t>(value)) {
                p.port_ = std::to_string(value);
            }
        }
    }
    // Brackets and colons are both refused, so IPv6 hosts cannot be written in a pattern.
    if (host.empty() || has_unsupported_syntax(host, false) ||
        host.find_first_of("/?#[]") != std::string_view::npos) {
        return std::nullopt;
    }
    p.host_ = lower(host);

    if (has_unsupported_syntax(path, false) || has_unsupported_syntax(query, true) ||
        has_unsupported_syntax(fragment, true)) {
        return std::nullopt;
    }
    p.path_ = (path.empty() || path == "/") ? "*" : std::string(path);
    p.query_ = (!has_query || query.empty()) ? "*" : std::string(query);
    p.fragment_ = (!has_fragment || fragment.empty()) ? "*" : std::string(fragment);
    return p;
}

bool UrlPattern::matches(const config::Url& url) const {
    if (!glob_match(scheme_, url.scheme)) return false;
    // A URL without an authority, such as mailto:, fails even when the host pattern is "*".
    if (!url.host || !glob_match(host_, *url.host)) return false;
    if (port_.empty()) {
        if (url.port) return false;
    } else if (port_ != "*") {
        // The pattern keeps only non-default ports, and the parsed URL drops a default one.
        if (!url.port || std::to_string(*url.port) != port_) return false;
    }
    if (!glob_match(path_, url.path)) return false;
    // An absent query is compared as empty text, which "*" accepts and a pattern such as "a=*"
    // does not.
    if (!glob_match(query_, url.query.value_or(""))) return false;
    if (!glob_match(fragment_, url.fragment.value_or(""))) return false;
    return true;
}

}  // namespace velmora::config
