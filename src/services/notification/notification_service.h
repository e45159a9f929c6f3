#pragma once
// The "notification" service: the page's notifications become desktop notifications, and
// when the page listens for "actionPerformed" the user's click comes back to it.
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "framework/service.h"
#include "platform/notifier.h"
#include "platform/window.h"
#include "services/notification/notification_data.h"
#include "services/notification/page_options.h"

namespace velmora::services {

// A click on a notification's body, with the activation token the server sent for it (may
// be empty). Main thread.
using BodyClickHandler = std::function<void(framework::App&, const std::string& activation_token)>;

// The origins whose pages and service workers may use the web's Notification API: the app
// origin only ("https://app.<domain>"), the one the bridge's notification grants cover.
std::vector<std::string> notification_origins(const std::string& remote_origin_pattern);

// Whether a page notification is shown while the view shows the document at `page_url`
// whose own origin is `page_origin` (PageNotification::origin): the engine checked the
// notifying origin's permission already; this holds the same line against the document the
// view shows, by its address and by its origin, so nothing but the app origin's pages
// reaches the desktop. A document at the app's address with an opaque origin (an upload
// served with a sandbox) raises nothing.
bool page_may_notify(const std::string& page_url, const std::string& page_origin,
                     const std::string& remote_origin_pattern);

// The desktop's replace key for a web notification's tag: one per tag, none without one.
std::string tag_replace_key(const std::string& tag);

class NotificationService final : public framework::Service {
public:
  // A page that registers more listeners than this is refused: each one costs a message
  // per click, and a page that needs more has lost track of its own.
  static constexpr std::size_t kMaxListenersPerPage = 256;
  // Action types are kept until the program quits and each is offered with every
  // notification that names it: a page gets this many types of this many actions, each
  // at most this long; more is refused.
  static constexpr std::size_t kMaxActionTypes = 64;
  static constexpr std::size_t kMaxActionsPerType = 8;
  // How long a page's notification waits for the options its page sends through the bridge
  // (they usually come a few milliseconds after it); past that it is shown without them.
  static constexpr std::chrono::milliseconds kPageOptionsWait{1000};

  // `on_body_click` runs for a click on the body of any notification the page raised,
  // whether or not the page listens for actions; null: such clicks only reach listeners.
  explicit NotificationService(BodyClickHandler on_body_click = {})
      : Service("notification"), on_body_click_(std::move(on_body_click)) {}

  Status initialize(framework::App& app) override;
  std::vector<std::string> page_scripts() const override;

  // The main window's part: its page's notifications (the web's API) come here, and the
  // engine's own notifications (a service worker's) look like ours and bring the window
  // forward when clicked. Main thread, before the window is made.
  void attach_to_window(platform::WindowOptions& options);
  // Shows a notification the page raised with the web's API, with the options the page sent
  // for it (attach_options) once they are in; false refuses it. Main thread.
  bool show_page_notification(std::shared_ptr<platform::PageNotification> notification,
                              const std::string& page_url);
  // attach_options runs on the main thread, so the page's options are in before the
  // engine shows the notification they belong to (the page sends them first).
  bool runs_on_main(const std::string& command) const override { return command == "attach_options"; }
  // Worker thread, and the main thread for attach_options.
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
    framework::CommandResult attach_options(const framework::CommandCall& call);

    // The web notification's part, on the main thread (page_notifications.cpp).
    void offer_page_options(const ShownKey& key, NotificationOptions options,
                            const framework::PageChannel& page);
    void post_page_notification(std::shared_ptr<platform::PageNotification> notification,
                                const NotificationOptions* options);
    void stop_waiting(std::uint64_t wait_id, bool withdrawn);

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
    std::string remote_origin_pattern_;

    mutable std::mutex types_mutex_;
    std::map<std::string, std::vector<platform::NotificationAction>> action_types_;
    mutable std::mutex listeners_mutex_;
    std::vector<Listener> listeners_;

    // Main thread only: page notifications and the options their page sent, until paired.
    struct WaitingNotification {
        std::shared_ptr<platform::PageNotification> notification;
        std::uint64_t timer = 0;
    };
    PageOptionsBoard page_options_;
    std::map<std::uint64_t, WaitingNotification> waiting_;
    std::uint64_t next_wait_id_ = 0;
};

}  // namespace velmora::services
