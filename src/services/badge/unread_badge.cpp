#include "services/badge/unread_badge.h"

#include "i18n/i18n.h"

namespace velmora::services::badge {

std::string badge_text(const UnreadBadge& badge) {
    if (!badge.visible || !badge.count) return "";
    if (*badge.count > 99) return "99+";
    return std::to_string(*badge.count);
}

std::string badge_tooltip(const std::string& product_name, const UnreadBadge& badge) {
    if (!badge.visible) return product_name;
    using namespace i18n;
    // TRANSLATORS: the tray icon's hover text while the page shows a dot; %s is the product.
    if (!badge.count) return format(tr("%s: unread messages"), product_name.c_str());
    const auto n = static_cast<unsigned long long>(*badge.count);
    // TRANSLATORS: the tray icon's hover text; %1$s is the product, %2$llu the count.
    return format(trn("%1$s: %2$llu unread message", "%1$s: %2$llu unread messages",
                      static_cast<unsigned long>(n)),
                  product_name.c_str(), n);
}

}  // namespace velmora::services::badge
