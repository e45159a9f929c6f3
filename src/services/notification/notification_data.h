#pragma once
// The notification options a page sends and the action types it registers, as the service
// reads them. Parsing throws ArgError with the reason part of the page's invalid-args text.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/notifier.h"

namespace velmora::services {

struct ArgError {
    std::string reason;
};

// What the service keeps of a page's data. The echo of a notification lives until the server
// says it went away, and the action types until the program quits.
inline constexpr std::size_t kMaxEchoedValueBytes = 4096;  // one passive key, as JSON
inline constexpr std::size_t kMaxActionTypeIdBytes = 128;
inline constexpr std::size_t kMaxActionIdBytes = 128;
inline constexpr std::size_t kMaxActionTitleBytes = 256;

struct NotificationOptions {
    std::optional<std::string> title;
    std::optional<std::string> body;
    std::optional<std::string> sound;
    std::optional<std::string> action_type_id;
    // The options as the page sent them, limited to the keys the service knows; echoed back
    // in action events. Title and body are echoed as far as they are shown; a passive key
    // longer than kMaxEchoedValueBytes is accepted but not echoed.
    nlohmann::json echo = nlohmann::json::object();
};
NotificationOptions parse_notification_options(const nlohmann::json& value);

struct ActionType {
    std::string id;
    std::vector<platform::NotificationAction> actions;
};
std::vector<ActionType> parse_action_types(const nlohmann::json& value);

// A sound name reaches the desktop at most this long, like the notification's texts.
inline constexpr std::size_t kMaxSoundNameBytes = 256;
// The page names the system's default sound the macOS way; freedesktop servers know it as
// "message-new-instant". Other names pass through, valid UTF-8 and capped on a character.
std::string freedesktop_sound_name(const std::string& page_sound);

}  // namespace velmora::services
