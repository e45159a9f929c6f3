#include "services/notification/page_options.h"

#include <algorithm>

#include "platform/notification_text.h"
#include "platform/utf8.h"

namespace velmora::services {
namespace {

std::string capped(std::string_view text, std::size_t max_bytes) {
    return platform::cap_utf8(platform::valid_utf8(text), max_bytes);
}

}  // namespace

// Compared as far as they are shown: two notifications that differ only past that are the
// same to the user, and the board never holds more of a page's text than the desktop gets.
ShownKey ShownKey::of(std::string_view title, std::string_view body, std::string_view tag) {
    return {capped(title, platform::kMaxNotificationTitleBytes),
            capped(body, platform::kMaxNotificationBodyBytes),
            capped(tag, platform::kMaxNotificationTitleBytes)};
}

std::optional<NotificationOptions> PageOptionsBoard::shown(const ShownKey& key, std::uint64_t waiting_id,
                                                          Clock::time_point now) {
    prune(now);
    auto it = std::find_if(unclaimed_.begin(), unclaimed_.end(),
                           [&](const Unclaimed& u) { return u.key == key; });
    if (it != unclaimed_.end()) {
        NotificationOptions options = std::move(it->options);
        unclaimed_.erase(it);
        return options;
    }
    waiting_.push_back({key, waiting_id});
    return std::nullopt;
}

std::optional<std::uint64_t> PageOptionsBoard::offer(const ShownKey& key, NotificationOptions& options,
                                                     const framework::PageChannel& page,
                                                     Clock::time_point now) {
    prune(now);
    if (page.closed()) return std::nullopt;
    auto it = std::find_if(waiting_.begin(), waiting_.end(), [&](const Waiting& w) { return w.key == key; });
    if (it != waiting_.end()) {
        std::uint64_t id = it->id;
        waiting_.erase(it);
        return id;
    }
    // A full board loses the oldest, never refuses the newest.
    if (unclaimed_.size() >= kMaxUnclaimed) unclaimed_.pop_front();
    unclaimed_.push_back({key, std::move(options), page, now + kUnclaimedLife});
    return std::nullopt;
}

void PageOptionsBoard::forget_waiting(std::uint64_t waiting_id) {
    std::erase_if(waiting_, [&](const Waiting& w) { return w.id == waiting_id; });
}

void PageOptionsBoard::prune(Clock::time_point now) {
    std::erase_if(unclaimed_, [&](const Unclaimed& u) { return u.expires <= now || u.page.closed(); });
}

}  // namespace velmora::services
