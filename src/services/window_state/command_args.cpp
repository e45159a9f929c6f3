/*
 * Reads single values out of a command's JSON arguments and turns each mismatch into an error
 * text. Both readers look the key up, check its type and return either the converted value or an
 * Error, built through describe and invalid where the value has the wrong shape.
 */
#include "services/window_state/command_args.h"

namespace velmora::services::window_state {

namespace {

// Names the JSON value the way the reason text does: "string \"x\"", "integer `-1`", ...
std::string describe(const nlohmann::json& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::null: return "null";
        case nlohmann::json::value_t::boolean: return "boolean `" + v.dump() + "`";
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
        case nlohmann::json::value_t::number_float: return "floating point `" + v.dump() + "`";
        // dump adds the quotes and escapes the content, so a string value appears in the error as
        // JSON text.
        case nlohmann::json::value_t::string: return "string " + v.dump();
        case nlohmann::json::value_t::array: return "sequence";
        case nlohmann::json::value_t::object: return "map";
        default: return "value";
    }
}

Error invalid(const std::string& command, const std::string& key, const std::string& reason) {
    return Error{"invalid args `" + key + "` for command `" + command + "`: " + reason};
}

}  // namespace

Result<std::optional<uint32_t>> optional_u32_arg(const std::string& command,
                                                 const nlohmann::json& args,
                                                 const std::string& key) {
    // On JSON that is not an object, find returns end(), so such arguments count as lacking the
    // key.
    auto it = args.find(key);
    if (it == args.end() || it->is_null()) return std::optional<uint32_t>{};
    const auto& v = *it;
    if (v.is_number_integer()) {  // signed or unsigned storage
        // Each storage kind is compared in its own type, as converting first would let a negative
        // number wrap. A signed -1 fails the lower bound, and an unsigned 4294967296 is one above
        // the upper.
        bool in_range = v.is_number_unsigned() ? v.get<uint64_t>() <= UINT32_MAX
                                               : v.get<int64_t>() >= 0 && v.get<int64_t>() <= INT64_C(4294967295);
        if (!in_range) return invalid(command, key, "invalid value: " + describe(v) + ", expected u32");
        // The range check has ruled out negatives, so reading a signed value as uint64_t keeps it
        // unchanged.
        return std::optional<uint32_t>{static_cast<uint32_t>(v.get<uint64_t>())};
    }
    return invalid(command, key, "invalid type: " + describe(v) + ", expected u32");
}

Result<std::string> required_string_arg(const std::string& command, const nlohmann::json& args,
                                        const std::string& key) {
    auto it = args.find(key);
    if (it == args.end()) return Error{"command " + command + " missing required key " + key};
    // Unlike in optional_u32_arg, a null is not treated as absent: it gives "invalid type: null,
    // expected a string".
    if (!it->is_string()) return invalid(command, key, "invalid type: " + describe(*it) + ", expected a string");
    return it->get<std::string>();
}

}  // namespace velmora::services::window_state
