#pragma once
// The unread badge a page sets with navigator.setAppBadge(): nothing, a dot, or a count.
#include <cstdint>
#include <optional>
#include <string>

namespace velmora::services::badge {

struct UnreadBadge {
    bool visible = false;
    std::optional<uint64_t> count;  // visible without a count: a dot

    static UnreadBadge dot() { return {true, std::nullopt}; }
    // 0 is no badge at all, as the page's API defines it.
    static UnreadBadge of(uint64_t n) { return n == 0 ? UnreadBadge{} : UnreadBadge{true, n}; }
    bool operator==(const UnreadBadge&) const = default;
};

// What the badge says: "" for a dot or no badge, the count, "99+" above 99.
std::string badge_text(const UnreadBadge& badge);

// The tray's hover text: the product name, then the unread messages when there are any.
std::string badge_tooltip(const std::string& product_name, const UnreadBadge& badge);

}  // namespace velmora::services::badge
