#include "bridge/message.h"

namespace velmora::bridge {

bool constant_time_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        // Differences are gathered with OR and the loop has no early exit, so the time taken
        // doesn't show where the first mismatch lies. Only a difference in length returns early.
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return diff == 0;
}

// The key is inserted without JSON escaping, so it must hold no quotes, backslashes or control
// characters. The closing comma means that a message must put "key" first, without spaces, and
// have another field after it.
std::string key_prefix(std::string_view key) { return "{\"key\":\"" + std::string(key) + "\","; }

bool has_prefix_constant_time(std::string_view body, std::string_view prefix) {
    if (body.size() < prefix.size()) return false;
    return constant_time_equal(body.substr(0, prefix.size()), prefix);
}

namespace {

// An id that is absent, negative, fractional or above kMaxCallId gives nullopt.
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
    // Starts from a fresh result, so a document or command already decoded doesn't travel with the
    // rejection.
    DecodeResult r;
    r.status = DecodeStatus::rejected;
    r.call.id = id;
    r.error = std::move(error);
    return r;
}

}  // namespace

namespace {

// A message's text parsed, when it begins with the key; containers nested deeper than the
// limit are left out and said. A batch's calls sit two levels down, so they are allowed two
// more, and the calls that went too deep are named by their place in the batch.
struct Parsed {
    DecodeStatus status = DecodeStatus::dropped;
    nlohmann::json message;
    bool too_deep = false;
    std::vector<size_t> deep_calls;
};

Parsed parse_message(std::string_view body, std::string_view expected_key) {
    Parsed parsed;
    if (body.size() > kMaxMessageBytes) return parsed;
    // Nothing of a message without the key is parsed: a page cannot make the program read a
    // megabyte of text on the main thread without it.
    if (!has_prefix_constant_time(body, key_prefix(expected_key))) {
        parsed.status = DecodeStatus::bad_key;
        return parsed;
    }
    // The parser keeps its own stack, so depth costs no native stack; the limit protects
    // the services that walk the arguments afterwards. Depth 2 holds a batch's calls.
    size_t elements = 0;
    nlohmann::json::parser_callback_t limit_depth =
        [&parsed, &elements](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
            using Event = nlohmann::json::parse_event_t;
            const bool starts = event == Event::object_start || event == Event::array_start;
            if (depth == 2 && (starts || event == Event::value)) ++elements;
            if (!starts || depth < kMaxJsonDepth) return true;
            // Too deep for a single call; a batch's calls may go two further.
            parsed.too_deep = true;
            if (depth < kMaxJsonDepth + 2) return true;
            if (elements > 0 &&
                (parsed.deep_calls.empty() || parsed.deep_calls.back() != elements - 1))
                parsed.deep_calls.push_back(elements - 1);
            return false;
        };
    parsed.message =
        nlohmann::json::parse(body.begin(), body.end(), limit_depth, /*allow_exceptions=*/false);
    if (parsed.message.is_discarded() || !parsed.message.is_object()) return parsed;

    // A second "key" later in the text replaces the first in the parsed object: it must
    // hold the key as well.
    auto key = parsed.message.find("key");
    if (key == parsed.message.end() || !key->is_string() ||
        !constant_time_equal(key->get_ref<const std::string&>(), expected_key)) {
        parsed.status = DecodeStatus::bad_key;
        return parsed;
    }
    parsed.status = DecodeStatus::ok;
    return parsed;
}

// One call's own fields: those of a single message, where `doc` and `origin` sit beside
// them, or those of one of a batch's calls, where they do not.
DecodeResult decode_call(nlohmann::json& call, bool too_deep, bool in_batch) {
    DecodeResult result;
    if (!call.is_object()) return result;
    auto id = read_id(call);
    if (!id) return result;

    if (too_deep)
        return reject(*id, "invalid message: nesting deeper than " + std::to_string(kMaxJsonDepth));
    for (const auto& [field, value] : call.items()) {
        (void)value;
        const bool own = field == "id" || field == "cmd" || field == "args";
        const bool head = field == "key" || field == "doc" || field == "origin";
        if (!own && (in_batch || !head)) return reject(*id, "invalid message: unknown field");
    }
    auto cmd = call.find("cmd");
    if (cmd == call.end() || !cmd->is_string()) {
        return reject(*id, "invalid message: `cmd` must be a string");
    }
    const auto& command = cmd->get_ref<const std::string&>();
    if (command.empty() || command.size() > kMaxCommandLength) {
        return reject(*id, "invalid message: `cmd` is empty or too long");
    }
    if (!in_batch) {
        if (auto doc = call.find("doc"); doc != call.end()) {
            if (!doc->is_string()) return reject(*id, "invalid message: `doc` must be a string");
            result.call.document = doc->get<std::string>();
        }
        if (auto origin = call.find("origin"); origin != call.end()) {
            if (!origin->is_string())
                return reject(*id, "invalid message: `origin` must be a string");
            result.call.origin = origin->get<std::string>();
        }
    }
    result.call.id = *id;
    result.call.command = command;
    if (auto args = call.find("args"); args != call.end()) {
        if (!args->is_object()) return reject(*id, "invalid message: `args` must be an object");
        result.call.args = std::move(*args);
    }
    result.status = DecodeStatus::ok;
    return result;
}

// The head of a batch is the bridge's own script's writing, never the page's: anything
// wrong in it drops the whole batch.
bool read_batch_head(const nlohmann::json& message, DecodedMessage& out) {
    for (const auto& [field, value] : message.items()) {
        if (field == "key" || field == "calls") continue;
        if ((field != "doc" && field != "origin") || !value.is_string()) return false;
        (field == "doc" ? out.document : out.origin) = value.get<std::string>();
    }
    return true;
}

}  // namespace

DecodeResult decode_page_message(std::string_view body, std::string_view expected_key) {
    Parsed parsed = parse_message(body, expected_key);
    DecodeResult result;
    result.status = parsed.status;
    if (parsed.status != DecodeStatus::ok) return result;
    return decode_call(parsed.message, parsed.too_deep, /*in_batch=*/false);
}

DecodedMessage decode_page_messages(std::string_view body, std::string_view expected_key) {
    Parsed parsed = parse_message(body, expected_key);
    DecodedMessage out;
    out.status = parsed.status;
    if (parsed.status != DecodeStatus::ok) return out;
    auto calls = parsed.message.find("calls");
    if (calls == parsed.message.end()) {
        DecodeResult one = decode_call(parsed.message, parsed.too_deep, /*in_batch=*/false);
        out.status = one.status == DecodeStatus::dropped ? DecodeStatus::dropped : DecodeStatus::ok;
        if (out.status == DecodeStatus::ok) out.calls.push_back(std::move(one));
        return out;
    }
    out.batch = true;
    if (!calls->is_array() || !read_batch_head(parsed.message, out)) {
        out.status = DecodeStatus::dropped;
        return out;
    }
    size_t deep = 0;  // into deep_calls, which is in order
    for (size_t i = 0; i < calls->size(); ++i) {
        const bool too_deep = deep < parsed.deep_calls.size() && parsed.deep_calls[deep] == i;
        if (too_deep) ++deep;
        DecodeResult one = decode_call((*calls)[i], too_deep, /*in_batch=*/true);
        if (one.status != DecodeStatus::dropped) out.calls.push_back(std::move(one));
    }
    return out;
}

namespace {

std::string dump(const nlohmann::json& j) {
    // Compact output that keeps UTF-8 as it is. Invalid UTF-8 becomes the replacement character;
    // the library's default would throw, and the page would get no reply from this call.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string encode_success(uint64_t id, const nlohmann::json& value) {
    return dump(nlohmann::json{{"id", id}, {"ok", true}, {"value", value}});
}

std::string encode_failure(uint64_t id, const nlohmann::json& error) {
    return dump(nlohmann::json{{"id", id}, {"ok", false}, {"error", error}});
}

std::string encode_batch_reply(const std::vector<std::string>& answers, bool more) {
    size_t size = 32;
    for (const auto& answer : answers) size += answer.size() + 1;
    std::string text;
    text.reserve(size);
    text += more ? "{\"more\":true,\"answers\":[" : "{\"more\":false,\"answers\":[";
    for (size_t i = 0; i < answers.size(); ++i) {
        if (i) text += ',';
        text += answers[i];
    }
    text += "]}";
    return text;
}

}  // namespace velmora::bridge
