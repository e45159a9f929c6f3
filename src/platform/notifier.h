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
    Kind kind = Kind::closed;
    std::string action_id;  // Kind::action
};

// Null when the caller does not wait for a response.
using NotificationCallback = std::function<void(const NotificationResponse&)>;

class Notifier {
public:
    virtual ~Notifier() = default;
    virtual void post(NotificationRequest request, NotificationCallback on_response) = 0;
};

}  // namespace velmora::platform
