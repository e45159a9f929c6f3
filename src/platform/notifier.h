#pragma once
// Desktop notifications. post() may be called from any thread; responses arrive on the
// main thread.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::platform {

struct NotificationAction {
    std::string id;
    std::string title;
};

struct NotificationRequest {
    std::string app_name;       // shown by the server as the sender
    std::string desktop_entry;  // the application's desktop-file id, for the server's grouping
    std::string title;
    std::string body;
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

class Notifier {
public:
    virtual ~Notifier() = default;
    virtual void post(NotificationRequest request, NotificationCallback on_response) = 0;
};

}  // namespace velmora::platform
