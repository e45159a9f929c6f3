#include "platform/notification_text.h"

namespace velmora::platform {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";     // U+2026

}  // namespace

std::size_t utf8_sequence(std::string_view s, char32_t* code_point) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c = byte(0);
    if (c < 0x80) {
        if (code_point) *code_point = c;
        return 1;
    }
    std::size_t n;
    unsigned char lo = 0x80, hi = 0xbf;
    if (c >= 0xc2 && c <= 0xdf) {
        n = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
        n = 3;
        if (c == 0xe0) lo = 0xa0;  // overlong
        if (c == 0xed) hi = 0x9f;  // surrogates
    } else if (c >= 0xf0 && c <= 0xf4) {
        n = 4;
        if (c == 0xf0) lo = 0x90;  // overlong
        if (c == 0xf4) hi = 0x8f;  // above U+10FFFF
    } else {
        return 0;
    }
    if (s.size() < n) return 0;
    if (byte(1) < lo || byte(1) > hi) return 0;
    for (std::size_t i = 2; i < n; ++i) {
        if ((byte(i) & 0xc0) != 0x80) return 0;
    }
    if (code_point) {
        char32_t cp = c & (0xff >> (n + 1));
        for (std::size_t i = 1; i < n; ++i) cp = (cp << 6) | (byte(i) & 0x3f);
        *code_point = cp;
    }
    return n;
}

std::string valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        std::size_t n = utf8_sequence(text);
        if (n == 0) {
            out += kReplacement;
            n = 1;
        } else {
            out.append(text.substr(0, n));
        }
        text.remove_prefix(n);
    }
    return out;
}

std::string cap_utf8(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return std::string(text);
    if (max_bytes < kEllipsis.size()) return {};
    std::size_t end = max_bytes - kEllipsis.size();
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
    return std::string(text.substr(0, end)) + std::string(kEllipsis);
}

std::string escape_markup(std::string_view text) {
    std::string out;
    out.reserve(text.size());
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
    if (body_markup) text.body = escape_markup(text.body);
    return text;
}

bool NotificationBurst::replaces_last(Clock::time_point now) {
    bool replace = limit_ > 0 && recent_.size() >= limit_ && now - recent_.front() < window_;
    recent_.push_back(now);
    while (recent_.size() > limit_) recent_.pop_front();
    return replace;
}

std::vector<NotificationAction> bounded_actions(const std::vector<NotificationAction>& actions) {
    std::vector<NotificationAction> kept;
    for (const auto& action : actions) {
        if (kept.size() == kMaxNotificationActions) break;
        if (action.id.empty() || action.id.size() > kMaxNotificationActionIdBytes ||
            action.id == "default" || valid_utf8(action.id) != action.id)
            continue;
        kept.push_back({action.id, cap_utf8(valid_utf8(action.title), kMaxNotificationActionTitleBytes)});
    }
    return kept;
}

}  // namespace velmora::platform
