/*
 * Cuts URLs down before they are handed on or logged. The work is done on the fields of a parsed
 * Url rather than on its text, so what serialize() writes afterwards cannot contain a part that
 * was cleared. Raw text is cut only in redacted_url, when parsing fails.
 */
#include "config/link_rules.h"

#include <algorithm>
#include <array>

namespace velmora::config {
namespace {

constexpr std::array<std::string_view, 5> kMessageFields{"to", "cc", "bcc", "subject", "body"};

bool is_message_field(std::string_view key) {
    std::string lower(key);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; });
    return std::find(kMessageFields.begin(), kMessageFields.end(), lower) != kMessageFields.end();
}

}  // namespace

Url mail_client_url(Url url) {
    if (url.scheme != "mailto") return url;
    url.fragment.reset();
    if (!url.query) return url;
    std::string kept;
    // A view into url.query, so the query may only be replaced once the loop is done.
    std::string_view rest = *url.query;
    while (true) {
        size_t amp = rest.find('&');
        std::string_view field = rest.substr(0, amp);
        // Keys are compared as written: a percent-encoded key ("%61ttach") is no field of
        // ours and goes as well.
        if (is_message_field(field.substr(0, field.find('=')))) {
            // The separator goes between kept fields only: "attach=x&to=a&cc=b" becomes
            // "to=a&cc=b".
            if (!kept.empty()) kept += '&';
            kept += field;
        }
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
    }
    // An empty but present query would still be serialized as a bare "?".
    if (kept.empty())
        url.query.reset();
    else
        url.query = std::move(kept);
    return url;
}

std::string redacted_url(std::string_view text) {
    auto url = parse_url(text);
    if (!url) return std::string(text.substr(0, text.find_first_of("?#")));
    url->username.clear();
    url->password.clear();
    url->query.reset();
    url->fragment.reset();
    return url->serialize();
}

std::string logged_origin(std::string_view text) {
    auto url = parse_url(text);
    if (!url) return "(not a URL)";
    if (!url->host) return url->scheme + ":";
    Url origin;
    origin.scheme = url->scheme;
    origin.host = url->host;
    origin.port = url->port;
    return origin.serialize();  // no path: the struct's is empty
}

}  // namespace velmora::config
