#include "services/notification/notification_data.h"

#include <array>
#include <string_view>

#include "bridge/command_args.h"
#include "platform/notification_text.h"

namespace velmora::services {
namespace {

std::optional<std::string> optional_string(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw ArgError{bridge::invalid_type_reason(*it, "a string")};
    return it->get<std::string>();
}

std::string required_string(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    // Null is reported as missing here, not as a wrong type.
    if (it == object.end() || it->is_null()) throw ArgError{std::string("missing field `") + key + "`"};
    if (!it->is_string()) throw ArgError{bridge::invalid_type_reason(*it, "a string")};
    return it->get<std::string>();
}

// Keys that are accepted and echoed back but change nothing here.
constexpr std::array<std::string_view, 14> kPassiveKeys{
    "channelId", "largeBody", "summary",     "group",       "groupSummary",
    "inboxLines", "largeIcon", "iconColor",  "attachments", "extra",
    "ongoing",   "autoCancel", "silent",     "schedule"};

// Takes the type test as a pointer to a json member function, so one helper serves strings,
// integers and booleans. Absent and null both pass.
void check_optional(const nlohmann::json& object, const char* key, bool (nlohmann::json::*is)() const noexcept,
                    const char* expected) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return;
    if (!((*it).*is)()) throw ArgError{bridge::invalid_type_reason(*it, expected)};
}

}  // namespace

NotificationOptions parse_notification_options(const nlohmann::json& value) {
    if (!value.is_object()) throw ArgError{bridge::invalid_type_reason(value, "a map")};
    NotificationOptions options;
    options.title = optional_string(value, "title");
    options.body = optional_string(value, "body");
    options.sound = optional_string(value, "sound");
    options.action_type_id = optional_string(value, "actionTypeId");
    check_optional(value, "icon", &nlohmann::json::is_string, "a string");
    // The test holds for signed and unsigned integers, so 7 and -7 pass while 7.0 throws.
    check_optional(value, "id", &nlohmann::json::is_number_integer, "an integer");

    for (const char* key : {"title", "body", "sound", "actionTypeId", "id", "icon"}) {
        auto it = value.find(key);
        if (it == value.end()) continue;
        if (it->is_string()) {
            // Only the body gets the body limit; the other strings, sound and icon included, share
            // the title limit.
            const std::size_t cap = std::string_view(key) == "body"
                                        ? platform::kMaxNotificationBodyBytes
                                        : platform::kMaxNotificationTitleBytes;
            // valid_utf8 runs first, so the byte limit applies to the text as it stands after that
            // step.
            options.echo[key] =
                platform::cap_utf8(platform::valid_utf8(it->get_ref<const std::string&>()), cap);
        } else {
            // After the checks above this is an integer id or a null. A null key is echoed as
            // null, while an absent one is left out.
            options.echo[key] = *it;
        }
    }
    for (auto key : kPassiveKeys) {
        auto it = value.find(key);
        if (it == value.end()) continue;
        // The replace handler keeps dump from throwing on invalid UTF-8, as its strict default
        // would. The dump only measures: a value of 4096 bytes of JSON is kept and one of 4097 is
        // left out without an error. A string's two quotes count as well.
        if (it->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).size() <=
            kMaxEchoedValueBytes)
            options.echo[std::string(key)] = *it;
    }
    return options;
}

std::vector<ActionType> parse_action_types(const nlohmann::json& value) {
    if (!value.is_array()) throw ArgError{bridge::invalid_type_reason(value, "a sequence")};
    std::vector<ActionType> types;
    for (const auto& entry : value) {
        if (!entry.is_object()) throw ArgError{bridge::invalid_type_reason(entry, "an action type object")};
        ActionType type;
        type.id = required_string(entry, "id");
        // The limits here and below count bytes, not characters, and going over one throws instead
        // of cutting the text.
        if (type.id.size() > kMaxActionTypeIdBytes)
            throw ArgError{"an action type id is at most " + std::to_string(kMaxActionTypeIdBytes) + " bytes"};
        auto actions = entry.find("actions");
        if (actions == entry.end()) throw ArgError{"missing field `actions`"};
        if (!actions->is_array()) throw ArgError{bridge::invalid_type_reason(*actions, "a sequence")};
        for (const auto& action : *actions) {
            if (!action.is_object()) throw ArgError{bridge::invalid_type_reason(action, "an action object")};
            // These members are checked for type and then dropped; only id and title reach the
            // result.
            for (const char* flag : {"requiresAuthentication", "foreground", "destructive", "input"}) {
                check_optional(action, flag, &nlohmann::json::is_boolean, "a boolean");
            }
            for (const char* text : {"inputButtonTitle", "inputPlaceholder"}) {
                check_optional(action, text, &nlohmann::json::is_string, "a string");
            }
            std::string id = required_string(action, "id");
            std::string title = required_string(action, "title");
            if (id.size() > kMaxActionIdBytes)
                throw ArgError{"an action id is at most " + std::to_string(kMaxActionIdBytes) + " bytes"};
            if (title.size() > kMaxActionTitleBytes)
                throw ArgError{"an action title is at most " + std::to_string(kMaxActionTitleBytes) + " bytes"};
            type.actions.push_back({std::move(id), std::move(title)});
        }
        types.push_back(std::move(type));
    }
    return types;
}

std::string freedesktop_sound_name(const std::string& page_sound) {
    if (page_sound == "NSUserNotificationDefaultSoundName") return "message-new-instant";
    return platform::cap_utf8(platform::valid_utf8(page_sound), kMaxSoundNameBytes);
}

}  // namespace velmora::services
