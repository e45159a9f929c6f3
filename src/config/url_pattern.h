#pragma once
// A URL pattern in the constructor-string form of the URL Pattern standard, reduced to the
// syntax this program's grants use: each component is literal text or contains "*"
// wildcards (see glob.h). Named groups, regular expressions, optional groups and escapes are
// refused at parse time rather than misread.
//
// Parsing rules: a query or fragment that is absent or empty becomes "*"; a path that is
// absent, empty or exactly "/" becomes "*"; a port that is absent or empty matches the
// scheme's default port only. The pattern carries no user info and matches any.
#include <optional>
#include <string>
#include <string_view>

#include "config/url.h"

namespace velmora::config {

class UrlPattern {
public:
    // nullopt when the text is not a pattern this matcher understands.
    static std::optional<UrlPattern> parse(std::string_view text);

    // True when every component of the parsed URL matches.
    bool matches(const config::Url& url) const;

    const std::string& text() const { return text_; }
    const std::string& scheme() const { return scheme_; }
    const std::string& host() const { return host_; }
    const std::string& port() const { return port_; }  // "" = default port only
    const std::string& path() const { return path_; }
    const std::string& query() const { return query_; }
    const std::string& fragment() const { return fragment_; }

private:
    std::string text_;
    std::string scheme_, host_, port_, path_, query_, fragment_;
};

}  // namespace velmora::config
