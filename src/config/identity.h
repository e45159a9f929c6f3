#pragma once
// The application identifier: names the instance socket, the data directories and the
// desktop entry. Header-only, so the launcher executable knows it without the
// configuration record.
#include <string_view>

namespace velmora::config {

inline constexpr std::string_view kIdentifier = "com.velmora.desktop";

}  // namespace velmora::config
