#pragma once
// The "notification" service: the page's notifications become desktop notifications, and
// when the page listens for "actionPerformed" the user's click comes back to it.
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "framework/service.h"
#include "platform/notifier.h"
#include "services/notification/notification_data.h"

namespace velmora::services {

// A click on a notification's body, with the activation token the server sent for it (may
// be empty). Main thread.
using BodyClickHandler = std::function<void(framework::App&, const std::string& activation_token)>;

class NotificationService final : public framework::Service {
public:
  // A page that registers more listeners than this is refused: each one costs a message
  // per click, and a page that needs more has lost track of its own.
  static constexpr std::size_t kMaxListenersPerPage = 256;

  // `on_body_click` runs for a click on the body of any notification the page raised,
  // whether or not the page listens for actions; null: such clicks only reach listeners.
  explicit NotificationService(BodyClickHandler on_body_click = {})
      : Service("notification"), on_body_click_(std::move(on_body_click)) {}

  Status initialize(framework::App& app) override;
  std::vector<std::string> page_scripts() const override;
  // Worker thread.
  std::optional<framework::CommandResult> handle_command(
      framework::App& app, const framework::CommandCall& call) override;

private:
    struct Listener {
        std::string event;
        framework::PageChannel channel;
    };

    framework::CommandResult notify(const framework::CommandCall& call);
    framework::CommandResult register_action_types(const framework::CommandCall& call);
    framework::CommandResult remove_active(const framework::CommandCall& call);
    framework::CommandResult register_listener(const framework::CommandCall& call);
    framework::CommandResult remove_listener(const framework::CommandCall& call);

    bool has_listener(const std::string& event) const;
    std::vector<platform::NotificationAction> actions_of(const std::string& type_id) const;
    // Sends the payload to every listener of the event at the time of the call.
    void emit(const std::string& event, const nlohmann::json& payload);

    BodyClickHandler on_body_click_;
    framework::App* app_ = nullptr;
    platform::Notifier* notifier_ = nullptr;
    std::string product_name_;
    std::string desktop_entry_;
    std::string icon_name_;
    std::shared_ptr<const platform::RgbaImage> icon_image_;

    mutable std::mutex types_mutex_;
    std::map<std::string, std::vector<platform::NotificationAction>> action_types_;
    mutable std::mutex listeners_mutex_;
    std::vector<Listener> listeners_;
};

}  // namespace velmora::services
