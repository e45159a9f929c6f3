#pragma once
// Reading page-command arguments with the argument error texts pages see:
//   missing:     "command <name> missing required key <key>"
//   wrong shape: "invalid args `<key>` for command `<name>`: <reason>"
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace velmora::services::window_state {

// An absent or null key gives nullopt.
Result<std::optional<uint32_t>> optional_u32_arg(const std::string& command,
                                                 const nlohmann::json& args, const std::string& key);
Result<std::string> required_string_arg(const std::string& command, const nlohmann::json& args,
                                        const std::string& key);

}  // namespace velmora::services::window_state
