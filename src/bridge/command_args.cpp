/*
 * Turns the JSON arguments of one page command into typed values, or into the error text for the
 * page. An optional reader looks its key up through find, tests the JSON type and gives an empty
 * optional, the value or an invalid-args error. The required readers for strings, unsigned
 * integers, arrays and objects pass that outcome through present, which turns the empty case into
 * the missing-key error; the channel reader does its own lookup. The object refers to the call
 * instead of copying it, so the call must outlive it.
 */
#include "bridge/command_args.h"

namespace velmora::bridge {
namespace {

// Names the kind of value received, in the words of the rejection texts pages see.
std::string describe(const nlohmann::json& v) {
    // The JSON parser stores integers without a minus sign as unsigned and those with one as
    // signed, so both cases are needed to print either without wrapping: 5 gives "integer `5`" and
    // -5 gives "integer `-5`". Strings, arrays and objects are named by kind alone, so their
    // content isn't echoed in the error.
    switch (v.type()) {
        case nlohmann::json::value_t::null:
            return "null";
        case nlohmann::json::value_t::boolean:
            return v.get<bool>() ? "boolean `true`" : "boolean `false`";
        case nlohmann::json::value_t::number_unsigned:
            return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
        case nlohmann::json::value_t::number_integer:
            return "integer `" + std::to_string(v.get<int64_t>()) + "`";
        case nlohmann::json::value_t::number_float:
            return "floating point";
        case nlohmann::json::value_t::string:
            return "string";
        case nlohmann::json::value_t::array:
            return "sequence";
        case nlohmann::json::value_t::object:
            return "map";
        default:
            return "value";
    }
}

// A required key: the optional reader's value, its error, or the missing-key error.
template <class T>
Result<T> present(Result<std::optional<T>> read, std::string_view command, std::string_view key) {
    // The reader's error goes first, so a value of the wrong kind keeps its own text and isn't
    // reported as missing. After both tests the optional holds a value, which makes the
    // dereference below valid.
    if (!read) return Error{read.error()};
    if (!read.value()) return Error{missing_key_error(command, key)};
    return std::move(*read.value());
}

}  // namespace

std::string invalid_type_reason(const nlohmann::json& value, std::string_view expected) {
    return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

std::string missing_key_error(std::string_view command, std::string_view key) {
    return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string invalid_args_error(std::string_view command, std::string_view key,
                               std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + std::string(reason);
}

const nlohmann::json* CommandArgs::find(const std::string& key) const {
    // Arguments that aren't an object hold no keys, so optional readers give empty and required
    // ones report the key as missing.
    if (!call_.args.is_object()) return nullptr;
    auto it = call_.args.find(key);
    if (it == call_.args.end() || it->is_null()) return nullptr;
    // Points into the call's own JSON; readers that return data copy it out.
    return &*it;
}

Error CommandArgs::invalid(const std::string& key, std::string_view reason) const {
    return Error{invalid_args_error(call_.command, key, reason)};
}

Result<std::optional<std::string>> CommandArgs::optional_string(const std::string& key) const {
    const auto* v = find(key);
    if (!v) return std::optional<std::string>{};
    if (!v->is_string()) return invalid(key, invalid_type_reason(*v, "a string"));
    return std::optional<std::string>{v->get<std::string>()};
}

Result<std::string> CommandArgs::required_string(const std::string& key) const {
    return present(optional_string(key), call_.command, key);
}

Result<std::optional<uint64_t>> CommandArgs::optional_unsigned(const std::string& key) const {
    const auto* v = find(key);
    if (!v) return std::optional<uint64_t>{};
    // The test is on how the number is stored: -1 is signed and 5.0 is floating point, so both are
    // refused, the first with "invalid type: integer `-1`, expected an unsigned integer".
    if (v->is_number_unsigned()) return std::optional<uint64_t>{v->get<uint64_t>()};
    return invalid(key, invalid_type_reason(*v, "an unsigned integer"));
}

Result<std::optional<uint32_t>> CommandArgs::optional_u32(const std::string& key) const {
    const auto* v = find(key);
    if (!v) return std::optional<uint32_t>{};
    // Accepts signed and unsigned storage, so a negative number gets past this test and fails the
    // range test below with "invalid value" instead of "invalid type". A float such as 2.0 stops
    // here.
    if (!v->is_number_integer()) return invalid(key, invalid_type_reason(*v, "u32"));
    // Signed storage holds negative numbers; unsigned storage may exceed 32 bits.
    bool in_range = v->is_number_unsigned()
                        ? v->get<uint64_t>() <= UINT32_MAX
                        : v->get<int64_t>() >= 0 && v->get<int64_t>() <= UINT32_MAX;
    // 4294967295 passes, while 4294967296 gives "invalid value: integer `4294967296`, expected
    // u32".
    if (!in_range) return invalid(key, "invalid value: " + describe(*v) + ", expected u32");
    return std::optional<uint32_t>{static_cast<uint32_t>(v->get<uint64_t>())};
}

Result<uint64_t> CommandArgs::required_unsigned(const std::string& key) const {
    return present(optional_unsigned(key), call_.command, key);
}

Result<std::optional<nlohmann::json>> CommandArgs::optional_array(const std::string& key) const {
    const auto* v = find(key);
    if (!v) return std::optional<nlohmann::json>{};
    if (!v->is_array()) return invalid(key, invalid_type_reason(*v, "a sequence"));
    // Hands out a copy of the whole array, elements unchecked; the caller has to test the type of
    // each one.
    return std::optional<nlohmann::json>{*v};
}

Result<nlohmann::json> CommandArgs::required_array(const std::string& key) const {
    return present(optional_array(key), call_.command, key);
}

Result<std::optional<nlohmann::json>> CommandArgs::optional_object(const std::string& key) const {
    const auto* v = find(key);
    if (!v) return std::optional<nlohmann::json>{};
    if (!v->is_object()) return invalid(key, invalid_type_reason(*v, "a map"));
    return std::optional<nlohmann::json>{*v};
}

Result<nlohmann::json> CommandArgs::required_object(const std::string& key) const {
    return present(optional_object(key), call_.command, key);
}

Result<framework::PageChannel> CommandArgs::required_channel(const std::string& key) const {
    const auto* v = find(key);
    if (!v) return Error{missing_key_error(call_.command, key)};
    // The object must have exactly one member, so a channel marker with extra keys is refused as
    // not being a channel.
    if (v->is_object() && v->size() == 1) {
        auto id = v->find("__velmoraChannel");
        if (id != v->end() && id->is_number_unsigned()) {
            // Tested only once the shape is right, so a malformed value reads "expected a channel"
            // even when the call has no channel function to make one with.
            if (!call_.channel) return invalid(key, "channels are not available to this call");
            return call_.channel(id->get<uint64_t>());
        }
    }
    return invalid(key, "expected a channel");
}

}  // namespace velmora::bridge
