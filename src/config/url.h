#pragma once
// A URL parser for absolute URLs, following the URL standard for the parts this program
// decides on: lower-case scheme, lower-case host and default-port elision for the special
// schemes, userinfo split off, path/query/fragment kept as written. Hosts that are not
// ASCII (the engine hands us the punycode form) and malformed authorities do not parse.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::config {

struct Url {
    std::string scheme;    // lower case, without ':'
    std::string username;
    std::string password;
    std::optional<std::string> host;  // absent for URLs without an authority (mailto:, data:)
    std::optional<uint16_t> port;     // absent when not written or the scheme's default
    std::string path;      // "/" at least for special schemes; opaque text otherwise
    std::optional<std::string> query;     // without '?'
    std::optional<std::string> fragment;  // without '#'

    bool special() const;
    // The normalised text of the whole URL.
    std::string serialize() const;
};

std::optional<Url> parse_url(std::string_view text);

// 80 for http/ws, 443 for https/wss, 21 for ftp; nullopt otherwise. Inline so that the
// URL-pattern matcher, which the configuration itself links, can use it.
inline std::optional<uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

}  // namespace velmora::config
