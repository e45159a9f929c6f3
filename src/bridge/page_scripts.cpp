#include "bridge/page_scripts.h"

#include <stdexcept>

namespace velmora::bridge {

extern const std::string_view kInternalsJs;
extern const std::string_view kInAppFlagJs;
extern const std::string_view kGlobalApiJs;

namespace {
constexpr std::string_view kKeyPlaceholder = "@VELMORA_BRIDGE_KEY@";

bool is_lower_hex(std::string_view s) {
    for (char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return !s.empty();
}
}  // namespace

std::vector<std::string> bridge_page_scripts(std::string_view bridge_key) {
    // The key goes into a JS string literal; hex only keeps that literal inert.
    if (!is_lower_hex(bridge_key)) throw std::invalid_argument("bridge key must be lower-case hex");
    std::string internals(kInternalsJs);
    size_t at = internals.find(kKeyPlaceholder);
    if (at == std::string::npos)
        throw std::logic_error("bridge internals lack the key placeholder");
    internals.replace(at, kKeyPlaceholder.size(), bridge_key);
    return {std::move(internals), std::string(kInAppFlagJs), std::string(kGlobalApiJs)};
}

}  // namespace velmora::bridge
