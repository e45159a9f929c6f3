#pragma once
// The bridge's own page scripts, in injection order: internals (carrying the per-run key),
// the in-app flag, the page-global bridge object. Services' scripts follow them.
#include <string>
#include <string_view>
#include <vector>

namespace velmora::bridge {

std::vector<std::string> bridge_page_scripts(std::string_view bridge_key);

}  // namespace velmora::bridge
