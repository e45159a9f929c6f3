#pragma once
// What a notification's text looks like on the wire, and when a burst of notifications stops
// adding new ones. Portable rules; the platform's notifier applies them.
#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/notifier.h"
#include "platform/utf8.h"

namespace velmora::platform {

// Servers show a line or two of the title and a few lines of the body; anything longer only
// costs memory and bus traffic.
inline constexpr std::size_t kMaxNotificationTitleBytes = 256;
inline constexpr std::size_t kMaxNotificationBodyBytes = 2048;

// The text shown literally by a server that renders body markup: & < > ' " as entities.
std::string escape_markup(std::string_view text);

struct NotificationText {
    std::string title;
    std::string body;
};

// Title and body as sent: valid UTF-8, capped, and the body escaped when the server renders
// markup in it (titles are never rendered as markup).
NotificationText notification_text(std::string_view title, std::string_view body, bool body_markup);

// The actions a notification offers: the first kMaxNotificationActions usable ones. An id is
// matched back byte for byte, so one that is empty, too long, not UTF-8 or "default" (the
// body click) is left out rather than cut; labels are made valid and capped.
std::vector<NotificationAction> bounded_actions(const std::vector<NotificationAction>& actions);

// The application's picture goes with a notification (as "image-data") only where it adds
// something: the icon theme does not find the notification's icon name, the notification
// carries no picture of its own, and the picture is whole (width * height * 4 bytes).
bool adds_app_picture(const RgbaImage* picture, bool icon_found, bool has_picture);

// The hints of a notification the engine sends by itself that the program keeps: all but
// "desktop-entry", which becomes the program's own.
bool keeps_engine_hint(std::string_view name);
// Hints that carry a picture of the notification's own.
bool is_picture_hint(std::string_view name);

// Past `limit` notifications within `window`, each further one replaces the last one shown
// instead of adding another, until the pace drops. Not thread-safe.
class NotificationBurst {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr unsigned kDefaultLimit = 10;
    static constexpr std::chrono::seconds kDefaultWindow{10};

    explicit NotificationBurst(unsigned limit = kDefaultLimit,
                               Clock::duration window = kDefaultWindow)
        : limit_(limit), window_(window) {}

    // Counts a notification posted at `now`; true when it should replace the last one shown.
    bool replaces_last(Clock::time_point now);

  private:
    unsigned limit_;
    Clock::duration window_;
    std::deque<Clock::time_point> recent_;  // at most `limit_` times, oldest first
};

}  // namespace velmora::platform
