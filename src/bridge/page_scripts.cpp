/*
 * Assembles the bridge's scripts for its two script worlds, writing the per-run key into the first
 * private script and into no other. The key's format is checked before any script is built.
 */
#include "bridge/page_scripts.h"

#include <stdexcept>

namespace velmora::bridge {

extern const std::string_view kBridgeWorldJs;
extern const std::string_view kFrameCaptureJs;
extern const std::string_view kInternalsJs;
extern const std::string_view kInAppFlagJs;
extern const std::string_view kGlobalApiJs;

namespace {
constexpr std::string_view kKeyPlaceholder = "@VELMORA_BRIDGE_KEY@";

bool is_lower_hex(std::string_view s) {
    for (char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    // The loop finds nothing wrong in an empty string, so this is what makes an empty key throw.
    return !s.empty();
}
}  // namespace

BridgeScripts bridge_scripts(std::string_view bridge_key) {
    // The key goes into a JS string literal; hex only keeps that literal inert.
    if (!is_lower_hex(bridge_key)) throw std::invalid_argument("bridge key must be lower-case hex");
    std::string world(kBridgeWorldJs);
    size_t at = world.find(kKeyPlaceholder);
    if (at == std::string::npos)
        throw std::logic_error("the bridge's private script lacks the key placeholder");
    // Replaces the first placeholder only; a second one in the script would stay there as plain
    // text.
    world.replace(at, kKeyPlaceholder.size(), bridge_key);
    return {{std::move(world), std::string(kFrameCaptureJs)},
            {std::string(kInternalsJs), std::string(kInAppFlagJs), std::string(kGlobalApiJs)}};
}

}  // namespace velmora::bridge
