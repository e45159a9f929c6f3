/*
 * Builds the error texts for bad command arguments and reads typed members out of JSON objects.
 * The string readers throw ArgError holding only the reason, which invalid_type builds from
 * describe_json, and invalid_args_error wraps such a reason with the key and command. The id
 * readers do not throw but answer nullopt.
 */
#include "services/notification/command_args.h"

namespace velmora::services {

std::string missing_key_error(const std::string& command, const std::string& key) {
    return "command " + command + " missing required key " + key;
}

std::string invalid_args_error(const std::string& key, const std::string& command,
                               const std::string& reason) {
    return "invalid args `" + key + "` for command `" + command + "`: " + reason;
}

std::string describe_json(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null: return "null";
        case nlohmann::json::value_t::boolean: return "boolean `" + value.dump() + "`";
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
        case nlohmann::json::value_t::number_float: return "floating point `" + value.dump() + "`";
        case nlohmann::json::value_t::string: return "string " + value.dump();
        case nlohmann::json::value_t::array: return "sequence";
        case nlohmann::json::value_t::object: return "map";
        // Reached for binary and discarded values, the two kinds not named above.
        default: return "value";
    }
}

std::string invalid_type(const nlohmann::json& value, const std::string& expected) {
    return "invalid type: " + describe_json(value) + ", expected " + expected;
}

std::optional<std::string> optional_string(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    // Null counts as absent here, while required_string rejects it as a wrong type.
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw ArgError{invalid_type(*it, "a string")};
    return it->get<std::string>();
}

std::string required_string(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) throw ArgError{std::string("missing field `") + key + "`"};
    if (!it->is_string()) throw ArgError{invalid_type(*it, "a string")};
    return it->get<std::string>();
}

std::optional<uint64_t> unsigned_id(const nlohmann::json& value) {
    if (value.is_number_unsigned()) return value.get<uint64_t>();
    // Signed storage can hold non-negative values too, for example an id built from a C++ int: 5
    // passes, -1 gives nullopt, and so does the float 5.0. Testing for unsigned first keeps ids
    // above the int64_t maximum away from the signed conversion.
    if (value.is_number_integer() && value.get<int64_t>() >= 0) return value.get<uint64_t>();
    return std::nullopt;
}

std::optional<uint64_t> channel_id(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    auto it = value.find("__velmoraChannel");
    if (it == value.end()) return std::nullopt;
    return unsigned_id(*it);
}

}  // namespace velmora::services
