#pragma once
// The bridge's own page scripts. Services' scripts follow the page world's.
#include <string>
#include <string_view>
#include <vector>

namespace velmora::bridge {

struct BridgeScripts {
    // For the program's private script world, where the message handler is: the bridge's
    // native end in the page (carrying the per-run key), then the rule that frames get no
    // capture devices. No page script and no frame reaches this world.
    std::vector<std::string> private_world;
    // For the page's own world, in injection order: internals (the call function and
    // channels, nothing secret), the in-app flag, the page-global bridge object.
    std::vector<std::string> page_world;
};

// Throws std::invalid_argument unless the key is lower-case hex.
BridgeScripts bridge_scripts(std::string_view bridge_key);

}  // namespace velmora::bridge
