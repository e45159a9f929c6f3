#include "bridge/message.h"

namespace velmora::bridge {

bool constant_time_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return diff == 0;
}

std::string key_prefix(std::string_view key) { return "{\"key\":\"" + std::string(key) + "\","; }

bool has_prefix_constant_time(std::string_view body, std::string_view prefix) {
    if (body.size() < prefix.size()) return false;
    return constant_time_equal(body.substr(0, prefix.size()), prefix);
}

namespace {

std::optional<uint64_t> read_id(const nlohmann::json& message) {
    auto it = message.find("id");
    if (it == message.end()) return std::nullopt;
    if (it->is_number_unsigned()) {
        uint64_t id = it->get<uint64_t>();
        if (id <= kMaxCallId) return id;
    }
    return std::nullopt;
}

DecodeResult reject(uint64_t id, std::string error) {
    DecodeResult r;
    r.status = DecodeStatus::rejected;
    r.call.id = id;
    r.error = std::move(error);
    return r;
}

}  // namespace

DecodeResult decode_page_message(std::string_view body, std::string_view expected_key) {
    DecodeResult result;
    if (body.size() > kMaxMessageBytes) return result;
    // Nothing of a message without the key is parsed: a page cannot make the program read a
    // megabyte of text on the main thread without it.
    if (!has_prefix_constant_time(body, key_prefix(expected_key))) {
        result.status = DecodeStatus::bad_key;
        return result;
    }

    // The parser keeps its own stack, so depth costs no native stack; the limit protects
    // the services that walk the arguments afterwards.
    bool too_deep = false;
    nlohmann::json::parser_callback_t limit_depth =
        [&too_deep](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
            if ((event == nlohmann::json::parse_event_t::object_start ||
                 event == nlohmann::json::parse_event_t::array_start) &&
                depth >= kMaxJsonDepth) {
                too_deep = true;
                return false;
            }
            return true;
        };
    nlohmann::json message =
        nlohmann::json::parse(body.begin(), body.end(), limit_depth, /*allow_exceptions=*/false);
    if (message.is_discarded() || !message.is_object()) return result;

    // A second "key" later in the text replaces the first in the parsed object: it must
    // hold the key as well.
    auto key = message.find("key");
    if (key == message.end() || !key->is_string() ||
        !constant_time_equal(key->get_ref<const std::string&>(), expected_key)) {
        result.status = DecodeStatus::bad_key;
        return result;
    }

    auto id = read_id(message);
    if (!id) return result;

    if (too_deep)
        return reject(*id, "invalid message: nesting deeper than " + std::to_string(kMaxJsonDepth));
    for (const auto& [field, value] : message.items()) {
        (void)value;
        if (field != "key" && field != "doc" && field != "origin" && field != "id" &&
            field != "cmd" && field != "args") {
            return reject(*id, "invalid message: unknown field");
        }
    }
    auto cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string()) {
        return reject(*id, "invalid message: `cmd` must be a string");
    }
    const auto& command = cmd->get_ref<const std::string&>();
    if (command.empty() || command.size() > kMaxCommandLength) {
        return reject(*id, "invalid message: `cmd` is empty or too long");
    }
    if (auto doc = message.find("doc"); doc != message.end()) {
        if (!doc->is_string()) return reject(*id, "invalid message: `doc` must be a string");
        result.call.document = doc->get<std::string>();
    }
    if (auto origin = message.find("origin"); origin != message.end()) {
        if (!origin->is_string())
            return reject(*id, "invalid message: `origin` must be a string");
        result.call.origin = origin->get<std::string>();
    }
    result.call.id = *id;
    result.call.command = command;
    if (auto args = message.find("args"); args != message.end()) {
        if (!args->is_object()) return reject(*id, "invalid message: `args` must be an object");
        result.call.args = std::move(*args);
    }
    result.status = DecodeStatus::ok;
    return result;
}

namespace {

std::string dump(const nlohmann::json& j) {
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string encode_success(uint64_t id, const nlohmann::json& value) {
    return dump(nlohmann::json{{"id", id}, {"ok", true}, {"value", value}});
}

std::string encode_failure(uint64_t id, const nlohmann::json& error) {
    return dump(nlohmann::json{{"id", id}, {"ok", false}, {"error", error}});
}

}  // namespace velmora::bridge
