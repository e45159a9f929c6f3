/*
 * Parses a version by cutting optional parts off the end until three numbers remain. Build
 * metadata has to go before the pre-release, because it may itself contain '-': "1.2.3-rc.1+a-b"
 * gives build "a-b", then pre-release "rc.1", then "1.2.3".
 */
#include "config/semver.h"

#include <charconv>

namespace velmora::config {
namespace {

bool parse_number(std::string_view part, uint64_t& out) {
    // A lone "0" passes, "01" does not.
    if (part.empty() || (part.size() > 1 && part[0] == '0')) return false;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), out);
    // Fails on a value beyond 64 bits, and on trailing characters, where from_chars stops early
    // without an error.
    return ec == std::errc{} && end == part.data() + part.size();
}

bool valid_identifiers(std::string_view text) {
    if (text.empty()) return false;
    size_t start = 0;
    for (;;) {
        size_t dot = text.find('.', start);
        std::string_view id = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
        // Catches a leading, doubled or trailing dot: for "a." the second round starts at the end
        // of the text and finds nothing.
        if (id.empty()) return false;
        for (char c : id) {
            bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
            if (!ok) return false;
        }
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
    SemVer v;
    std::string_view core = text;
    if (size_t plus = core.find('+'); plus != std::string_view::npos) {
        v.build = std::string(core.substr(plus + 1));
        if (!valid_identifiers(v.build)) return Error{"invalid build metadata in version " + std::string(text)};
        core = core.substr(0, plus);
    }
    if (size_t dash = core.find('-'); dash != std::string_view::npos) {
        v.pre_release = std::string(core.substr(dash + 1));
        if (!valid_identifiers(v.pre_release)) return Error{"invalid pre-release in version " + std::string(text)};
        core = core.substr(0, dash);
    }
    size_t d1 = core.find('.');
    size_t d2 = d1 == std::string_view::npos ? d1 : core.find('.', d1 + 1);
    if (d2 == std::string_view::npos || core.find('.', d2 + 1) != std::string_view::npos ||
        !parse_number(core.substr(0, d1), v.major) ||
        !parse_number(core.substr(d1 + 1, d2 - d1 - 1), v.minor) ||
        !parse_number(core.substr(d2 + 1), v.patch)) {
        return Error{"invalid version " + std::string(text)};
    }
    return v;
}

}  // namespace velmora::config
