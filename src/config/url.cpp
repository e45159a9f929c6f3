/*
 * Splits an absolute URL into its fields and writes them back as normalised text. parse_url works
 * from the outside in: scheme, then fragment and query off the end, then the authority, which is
 * divided into user info, host and port, with the remainder as path. Whether the scheme is special
 * decides how slashes, hosts and empty paths are treated. The result is either a complete Url or
 * nullopt, and the normal form matters to URL patterns, which compare against these fields
 * directly.
 */
#include "config/url.h"

#include <algorithm>
#include <charconv>

namespace velmora::config {
namespace {

// Wider than the list in default_port: "file" is special but has no port, and parse_url lets it
// alone among these have an empty host.
bool is_special(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
           scheme == "ftp" || scheme == "file";
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view trim_c0_and_space(std::string_view s) {
    auto is_trim = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!s.empty() && is_trim(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_trim(s.back())) s.remove_suffix(1);
    return s;
}

// Tabs and newlines anywhere in the input are dropped before parsing.
std::string strip_tab_newline(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
    }
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // A '%' without two hex digits after it is copied through unchanged, while "%41" becomes 4
        // * 16 + 1 = 65, 'A'.
        if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 &&
            hex_value(s[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

bool forbidden_host_char(char c) {
    // The length is passed because the literal begins with a NUL, where construction from a plain
    // C string would stop.
    static constexpr std::string_view forbidden{"\0\t\n\r #/:<>?@[\\]^|%", 19};
    return forbidden.find(c) != std::string_view::npos || static_cast<unsigned char>(c) < 0x20 ||
           c == 0x7f;
}

// Special-scheme host: percent-decoded, ASCII only, lower case, no forbidden characters.
std::optional<std::string> parse_domain(std::string_view raw) {
    // Decoding comes before the checks, so an escaped delimiter is refused like a bare one:
    // "a%2Fb" turns into "a/b" and fails on the slash. A '%' left over from a broken escape fails
    // too.
    std::string decoded = percent_decode(raw);
    if (decoded.empty()) return std::nullopt;
    std::string host;
    for (char c : decoded) {
        if (static_cast<unsigned char>(c) >= 0x80 || forbidden_host_char(c)) return std::nullopt;
        host.push_back(lower(c));
    }
    return host;
}

std::optional<std::string> parse_ipv6(std::string_view raw) {
    // "[...]" with hex digits, ':' and '.' only; kept in lower case as written.
    if (raw.size() < 3 || raw.back() != ']') return std::nullopt;
    std::string host{"["};
    for (char c : raw.substr(1, raw.size() - 2)) {
        if (!(hex_value(c) >= 0 || c == ':' || c == '.')) return std::nullopt;
        host.push_back(lower(c));
    }
    host.push_back(']');
    return host;
}

}  // namespace

bool Url::special() const { return is_special(scheme); }

std::string Url::serialize() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out += "@";
        }
        out += *host;
        if (port) out += ":" + std::to_string(*port);
    }
    out += path;
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

std::optional<Url> parse_url(std::string_view input) {
    // The views below point into this local string, which is why each field is copied into a
    // std::string of its own.
    std::string text = strip_tab_newline(trim_c0_and_space(input));
    std::string_view rest = text;

    // Scheme.
    size_t colon = rest.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!alpha(rest[0])) return std::nullopt;
    Url url;
    for (char c : rest.substr(0, colon)) {
        bool ok = alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!ok) return std::nullopt;
        url.scheme.push_back(lower(c));
    }
    rest.remove_prefix(colon + 1);
    bool special = is_special(url.scheme);

    // Fragment and query come off the end first.
    if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
        url.fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    if (size_t q = rest.find('?'); q != std::string_view::npos) {
        url.query = std::string(rest.substr(q + 1));
        rest = rest.substr(0, q);
    }

    // A backslash counts as a slash for special schemes only, so "https:\\example.org\a" has host
    // "example.org" and path "/a".
    auto is_slash = [special](char c) { return c == '/' || (special && c == '\\'); };
    size_t slashes = 0;
    while (slashes < rest.size() && is_slash(rest[slashes])) ++slashes;

    if (special && url.scheme != "file") {
        // Special schemes always have an authority; any run of slashes introduces it.
        rest.remove_prefix(slashes);
    } else if (slashes >= 2) {
        rest.remove_prefix(2);
    } else {
        // No authority: an opaque path (mailto:, tel:, data:, about:) or a plain path.
        url.path = std::string(rest);
        // The only special scheme that gets here is "file" with fewer than two slashes; its host
        // stays absent.
        if (special && url.path.empty()) url.path = "/";
        return url;
    }

    size_t authority_end = 0;
    while (authority_end < rest.size() && !is_slash(rest[authority_end])) ++authority_end;
    std::string_view authority = rest.substr(0, authority_end);
    std::string_view path = rest.substr(authority_end);

    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
        std::string_view userinfo = authority.substr(0, at);
        authority.remove_prefix(at + 1);
        size_t sep = userinfo.find(':');
        url.username = std::string(userinfo.substr(0, sep));
        if (sep != std::string_view::npos) url.password = std::string(userinfo.substr(sep + 1));
    }

    std::string_view host_text = authority;
    std::string_view port_text;
    bool has_port = false;
    // Bracketed hosts come first because their address contains colons, and the search for the
    // last ':' below would cut it apart.
    if (!authority.empty() && authority[0] == '[') {
        size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host_text = authority.substr(0, close + 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') return std::nullopt;
            port_text = after.substr(1);
            has_port = true;
        }
    } else if (size_t c = authority.rfind(':'); c != std::string_view::npos) {
        host_text = authority.substr(0, c);
        port_text = authority.substr(c + 1);
        has_port = true;
    }

    // A colon with nothing after it, as in "example.org:", counts as no port.
    if (has_port && !port_text.empty()) {
        unsigned value = 0;
        auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
        // The range is checked on the wider type, before the cast to 16 bits could wrap a large
        // number into a valid port.
        if (ec != std::errc{} || end != port_text.data() + port_text.size() || value > 65535) {
            return std::nullopt;
        }
        if (default_port(url.scheme) != static_cast<uint16_t>(value)) url.port = static_cast<uint16_t>(value);
    }

    // Only "file" and non-special schemes may have an empty host, and it is stored as present so
    // that it differs from a URL without an authority.
    if (host_text.empty()) {
        if (special && url.scheme != "file") return std::nullopt;
        url.host = std::string();
    } else if (host_text[0] == '[') {
        url.host = parse_ipv6(host_text);
        if (!url.host) return std::nullopt;
    } else if (special) {
        url.host = parse_domain(host_text);
        if (!url.host) return std::nullopt;
    } else {
        // Opaque host of a non-special scheme: kept as written, forbidden characters refused.
        for (char c : host_text) {
            if (c != '%' && forbidden_host_char(c)) return std::nullopt;
        }
        url.host = std::string(host_text);
    }

    url.path = std::string(path);
    if (special) {
        std::replace(url.path.begin(), url.path.end(), '\\', '/');
        if (url.path.empty()) url.path = "/";
    }
    return url;
}

}  // namespace velmora::config
