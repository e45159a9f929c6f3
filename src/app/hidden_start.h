#pragma once
#include <string>
#include <vector>

namespace velmora::app {

// True when any process argument is exactly "--hidden", the name after "--profile" aside.
// Arguments are compared as bytes, so arguments that are not valid text never stop the
// program.
bool is_hidden_start(const std::vector<std::string>& args);

}  // namespace velmora::app
