#pragma once
// The options a page gives `new Notification(title, options)` beyond what the engine reads
// (a sound, an action type, an id and data to echo back) travel apart from the engine's
// notification: the page's constructor sends them through the bridge, the engine shows the
// notification by itself. This board pairs the two on the main thread, whichever comes first.
//
// They are paired by what the engine reports of the notification (title, body, tag) in the
// order they come: the engine's object carries nothing else the page could name. A page that
// sends options for a notification it never makes only gives its own next notification with
// that text those options, which it could have asked for anyway; what it sends is bounded
// and dropped with its document.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/page_channel.h"
#include "services/notification/notification_data.h"

namespace velmora::services {

// What the engine reports of a notification, as far as it is compared.
struct ShownKey {
    std::string title;
    std::string body;
    std::string tag;
    static ShownKey of(std::string_view title, std::string_view body, std::string_view tag);
    bool operator==(const ShownKey&) const = default;
};

// Not thread-safe: the service keeps it on the main thread.
class PageOptionsBoard {
  public:
    using Clock = std::chrono::steady_clock;
    // Options the page sent whose notification has not been shown (yet): a page has at most
    // this many, each for at most this long.
    static constexpr std::size_t kMaxUnclaimed = 32;
    static constexpr Clock::duration kUnclaimedLife = std::chrono::seconds(10);

    // A notification the engine shows. Returns the options the page sent for it when they
    // came first (they are used up); otherwise it waits under `waiting_id` for offer().
    std::optional<NotificationOptions> shown(const ShownKey& key, std::uint64_t waiting_id,
                                             Clock::time_point now);
    // The page's options for a notification of `key`, sent from `page` (a handle that is only
    // asked whether its document is gone). Returns the id of the waiting notification they
    // complete, if any, and leaves them in `options` for it; otherwise they are kept for the
    // notification to come, unless their document is gone.
    std::optional<std::uint64_t> offer(const ShownKey& key, NotificationOptions& options,
                                       const framework::PageChannel& page, Clock::time_point now);
    // The waiting notification gave up on its options (its wait ended or it was withdrawn).
    void forget_waiting(std::uint64_t waiting_id);

    std::size_t unclaimed() const { return unclaimed_.size(); }
    std::size_t waiting() const { return waiting_.size(); }

  private:
    void prune(Clock::time_point now);

    struct Unclaimed {
        ShownKey key;
        NotificationOptions options;
        framework::PageChannel page;
        Clock::time_point expires;
    };
    struct Waiting {
        ShownKey key;
        std::uint64_t id;
    };
    std::deque<Unclaimed> unclaimed_;  // oldest first
    std::deque<Waiting> waiting_;      // oldest first
};

}  // namespace velmora::services
