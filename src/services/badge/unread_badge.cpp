#include "services/badge/unread_badge.h"

namespace velmora::services::badge {

std::string badge_text(const UnreadBadge& badge) {
    if (!badge.visible || !badge.count) return "";
    if (*badge.count > 99) return "99+";
    return std::to_string(*badge.count);
}

std::string badge_tooltip(const std::string& product_name, const UnreadBadge& badge) {
    if (!badge.visible) return product_name;
    if (!badge.count) return product_name + ": unread messages";
    if (*badge.count == 1) return product_name + ": 1 unread message";
    return product_name + ": " + std::to_string(*badge.count) + " unread messages";
}

}  // namespace velmora::services::badge
