#pragma once
// Desktop notifications. post() and close() may be called from any thread; responses arrive
// on the main thread.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/tray.h"

namespace velmora::platform {

struct NotificationAction {
    std::string id;
    std::string title;
};

// Servers lay buttons out in one row: past a few they are cut off or squeezed unreadable.
// The notifier offers at most this many, each id and label capped (the label on a character).
inline constexpr std::size_t kMaxNotificationActions = 3;
inline constexpr std::size_t kMaxNotificationActionIdBytes = 64;
inline constexpr std::size_t kMaxNotificationActionTitleBytes = 64;

// Names one posted notification for close(); 0 names none.
using NotificationId = std::uint64_t;

struct NotificationRequest {
    std::string app_name;       // shown by the server as the sender
    std::string desktop_entry;  // the application's desktop-file id, for the server's grouping
    // Plain text, as the user should read it: the notifier escapes what the server would
    // take for markup and caps the length.
    std::string title;
    std::string body;
    // The application's icon: a name in the icon theme (the desktop-file id when installed),
    // and the picture itself for servers that cannot find that name (an uninstalled run).
    std::string icon_name;
    std::shared_ptr<const RgbaImage> icon_image;
    std::optional<std::string> sound;  // a freedesktop sound name
    std::vector<NotificationAction> actions;
    // Not empty: a later notification with the same key replaces this one on the desktop,
    // in place, while it is still shown (the web's notification tag).
    std::string replace_key;
};

struct NotificationResponse {
    enum class Kind { clicked, action, closed };
    NotificationResponse(Kind k = Kind::closed, std::string action = {}, std::string token = {})
        : kind(k), action_id(std::move(action)), activation_token(std::move(token)) {}
    Kind kind = Kind::closed;
    std::string action_id;  // Kind::action
    // clicked, action: the activation token the server sent just before (xdg-activation on
    // Wayland, a startup id on X11), or empty. A secret of the moment: never log it.
    std::string activation_token;
};

// The action key notification servers report for a click on a notification's body; no
// action of a page may take it.
inline constexpr const char* kBodyClickAction = "default";
// The desktop notification server's well-known name on the session bus.
inline constexpr const char* kNotificationServerName = "org.freedesktop.Notifications";

// Null when the caller does not wait for a response. Every notification offers the click on
// its body (kBodyClickAction); with a null callback that click does nothing.
using NotificationCallback = std::function<void(const NotificationResponse&)>;

// The look and the click of notifications the web engine sends to the server by itself (a
// service worker's), which never pass through post(): the notifier makes them look like its
// own and reports a click on one, with its activation token, on the main thread. The engine
// still tells the page or worker that raised it.
struct EngineNotificationRules {
    std::string app_name;
    std::string desktop_entry;
    std::string icon_name;
    std::shared_ptr<const RgbaImage> icon_image;
    std::function<void(const std::string& activation_token)> on_click;
};

// Past a burst (NotificationBurst), a notification replaces the last one shown rather than
// adding another, so the newest text is what the user sees.
class Notifier {
public:
    virtual ~Notifier() = default;
    // The id names this notification for close(); it stays unused when nobody closes it.
    virtual NotificationId post(NotificationRequest request, NotificationCallback on_response) = 0;
    // Withdraws a notification from the desktop. Its callback is dropped unanswered. Unknown,
    // closed or replaced ids are ignored.
    virtual void close(NotificationId id) = 0;
    // Main thread, once, before the first page loads.
    virtual void adopt_engine_notifications(EngineNotificationRules rules) = 0;
};

}  // namespace velmora::platform
