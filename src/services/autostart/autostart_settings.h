#pragma once
// What a launch-at-login registration says: fixed when the service starts, read-only after.
#include <string>
#include <vector>

namespace velmora::services::autostart {

struct AutostartSettings {
    std::string name;        // the product name, e.g. "Velmora"
    std::string identifier;  // e.g. "com.velmora.desktop"; names the autostart entry
    std::string program_path;
    std::vector<std::string> args;  // e.g. {"--hidden"}
};

}  // namespace velmora::services::autostart
