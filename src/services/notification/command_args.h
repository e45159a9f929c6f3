#pragma once
// Reading a page command's arguments, with the error texts the page receives when a key is
// missing or has the wrong shape.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace velmora::services {

// "command <command> missing required key <key>"
std::string missing_key_error(const std::string& command, const std::string& key);
// "invalid args `<key>` for command `<command>`: <reason>"
std::string invalid_args_error(const std::string& key, const std::string& command,
                               const std::string& reason);

// How a JSON value reads in an error reason, e.g. `integer 5`, `string "a"`, `null`.
std::string describe_json(const nlohmann::json& value);
// "invalid type: <value>, expected <expected>"
std::string invalid_type(const nlohmann::json& value, const std::string& expected);

// Thrown by the readers below; the message is the reason part of the invalid-args text.
struct ArgError {
    std::string reason;
};

// A string member; nullopt when absent or null; ArgError when of another type.
std::optional<std::string> optional_string(const nlohmann::json& object, const char* key);
// A string member that must be present and a string.
std::string required_string(const nlohmann::json& object, const char* key);
// A non-negative integer as an id; nullopt for anything else.
std::optional<uint64_t> unsigned_id(const nlohmann::json& value);
// A channel handed over by the page: {"__velmoraChannel": <id>}.
std::optional<uint64_t> channel_id(const nlohmann::json& value);

}  // namespace velmora::services
