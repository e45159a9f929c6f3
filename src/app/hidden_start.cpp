#include "app/hidden_start.h"

#include "config/profile.h"

namespace velmora::app {

bool is_hidden_start(const std::vector<std::string>& args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        // The argument after "--profile" is the profile's name, whatever it reads.
        if (i > 0 && args[i] == config::kProfileOption) {
            ++i;
            continue;
        }
        if (args[i] == "--hidden") return true;
    }
    return false;
}

}  // namespace velmora::app
