#pragma once
// Whole-text glob matching. The one wildcard is "*", which matches any run of characters,
// the empty run and "/" included; every other character matches itself. Window labels
// and URL scopes ("https://*", "mailto:*") both use it.
#include <string_view>

namespace velmora::bridge {

bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace velmora::bridge
