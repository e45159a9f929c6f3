/*
 * Turns notification titles, bodies, actions and picture hints into what may be sent, and decides
 * when a burst overwrites instead of adding. Only the burst counter keeps state between calls, so
 * it must be asked exactly once per notification.
 */
#include "platform/notification_text.h"

namespace velmora::platform {

std::string escape_markup(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Going byte by byte is fine for UTF-8: bytes of multi-byte characters are never ASCII, so
    // they pass unchanged.
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '\'':
                out += "&apos;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

NotificationText notification_text(std::string_view title, std::string_view body,
                                   bool body_markup) {
    NotificationText text;
    text.title = cap_utf8(valid_utf8(title), kMaxNotificationTitleBytes);
    // Capped before escaping, so an entity is never cut and the user sees the capped text.
    text.body = cap_utf8(valid_utf8(body), kMaxNotificationBodyBytes);
    // Escaping may exceed the cap: 2048 ampersands become 10240 bytes.
    if (body_markup) text.body = escape_markup(text.body);
    return text;
}

bool NotificationBurst::replaces_last(Clock::time_point now) {
    // The front is the time `limit_` calls ago: with limit 10 and a 10 s window, the 11th call
    // replaces if the first was under 10 s ago. Limit 0 never replaces.
    bool replace = limit_ > 0 && recent_.size() >= limit_ && now - recent_.front() < window_;
    // Replacing calls count too, so a steady fast pace keeps replacing.
    recent_.push_back(now);
    while (recent_.size() > limit_) recent_.pop_front();
    return replace;
}

std::vector<NotificationAction> bounded_actions(const std::vector<NotificationAction>& actions) {
    std::vector<NotificationAction> kept;
    for (const auto& action : actions) {
        if (kept.size() == kMaxNotificationActions) break;
        if (action.id.empty() || action.id.size() > kMaxNotificationActionIdBytes ||
            action.id == kBodyClickAction || valid_utf8(action.id) != action.id)
            continue;
        kept.push_back(
            {action.id, cap_utf8(valid_utf8(action.title), kMaxNotificationActionTitleBytes)});
    }
    return kept;
}

bool adds_app_picture(const RgbaImage* picture, bool icon_found, bool has_picture) {
    // Widening first keeps the product from wrapping at 32 bits where size_t is 64.
    return !icon_found && !has_picture && picture && picture->width > 0 &&
           picture->rgba.size() == std::size_t{picture->width} * picture->height * 4;
}

bool keeps_engine_hint(std::string_view name) { return name != "desktop-entry"; }

bool is_picture_hint(std::string_view name) {
    return name == "image-data" || name == "image_data" || name == "image-path";
}

}  // namespace velmora::platform
