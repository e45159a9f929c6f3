/*
 * Searches the launch arguments for the flag; a form like --hidden=1 misses.
 */
#include "app/hidden_start.h"

#include <algorithm>

namespace velmora::app {

bool is_hidden_start(const std::vector<std::string>& args) {
    return std::find(args.begin(), args.end(), "--hidden") != args.end();
}

}  // namespace velmora::app
