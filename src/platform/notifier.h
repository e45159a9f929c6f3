#pragma once
// Desktop notifications. post() may be called from any thread; responses arrive on the
// main thread.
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

// Null when the caller does not wait for a response. Every notification offers the click on
// its body (the "default" action); with a null callback that click does nothing.
using NotificationCallback = std::function<void(const NotificationResponse&)>;

// Past a burst (NotificationBurst), a notification replaces the last one shown rather than
// adding another, so the newest text is what the user sees.
class Notifier {
public:
    virtual ~Notifier() = default;
    virtual void post(NotificationRequest request, NotificationCallback on_response) = 0;
};

}  // namespace velmora::platform
