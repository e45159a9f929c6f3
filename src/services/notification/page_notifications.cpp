// The page's `new Notification(title, options)`: the engine's own object, shown here with the
// options the page's constructor sent through the bridge next to it (page_notification.js).
#include "bridge/command_args.h"
#include "framework/app.h"
#include "platform/notification_text.h"
#include "platform/utf8.h"
#include "services/notification/notification_service.h"

namespace velmora::services {
namespace {

constexpr const char* kActionPerformed = "actionPerformed";

}  // namespace

bool NotificationService::show_page_notification(
    std::shared_ptr<platform::PageNotification> notification, const std::string& page_url) {
    if (!notification || !page_may_notify(page_url, notification->origin, remote_origin_pattern_))
        return false;
    const std::uint64_t wait_id = ++next_wait_id_;
    auto key = ShownKey::of(notification->title, notification->body, notification->tag);
    if (auto options = page_options_.shown(key, wait_id, PageOptionsBoard::Clock::now())) {
        post_page_notification(std::move(notification), &*options);
        return true;
    }
    // The page's script sends the options as it makes the notification and the engine shows
    // it on a later task, so they are usually here; they come later when the page called
    // before its bridge was ready. Withdrawn while it waits (its tag reused, close(), the
    // page gone), it is never shown.
    notification->on_withdrawn = [this, wait_id] { stop_waiting(wait_id, true); };
    WaitingNotification waiting{notification, 0};
    waiting.timer = app_->platform().start_timer(kPageOptionsWait,
                                                 [this, wait_id] { stop_waiting(wait_id, false); });
    waiting_.emplace(wait_id, std::move(waiting));
    return true;
}

void NotificationService::stop_waiting(std::uint64_t wait_id, bool withdrawn) {
    auto it = waiting_.find(wait_id);
    if (it == waiting_.end()) return;
    auto notification = std::move(it->second.notification);
    if (withdrawn) app_->platform().cancel_timer(it->second.timer);
    waiting_.erase(it);
    page_options_.forget_waiting(wait_id);
    if (withdrawn) {
        // Called from the notification's own on_withdrawn: let it go after this turn.
        app_->run_on_main([keep = std::move(notification)] {});
        return;
    }
    post_page_notification(std::move(notification), nullptr);
}

framework::CommandResult NotificationService::attach_options(const framework::CommandCall& call) {
    bridge::CommandArgs args(call);
    auto title = args.required_string("title");
    if (!title) return framework::CommandResult::reject(title.error());
    auto body = args.required_string("body");
    if (!body) return framework::CommandResult::reject(body.error());
    auto tag = args.required_string("tag");
    if (!tag) return framework::CommandResult::reject(tag.error());
    auto raw = args.required_object("options");
    if (!raw) return framework::CommandResult::reject(raw.error());
    NotificationOptions options;
    try {
        options = parse_notification_options(raw.value());
    } catch (const ArgError&) {
        // The engine took these options and shows the notification: it is shown as the web
        // sees it, without what it cannot read here, rather than kept waiting.
        options = NotificationOptions{};
    }
    // Only asked whether the calling document is gone; never sent on.
    framework::PageChannel page =
        call.channel ? call.channel(0) : framework::PageChannel(0, nullptr);
    auto key = ShownKey::of(title.value(), body.value(), tag.value());
    if (app_->platform().on_main_thread()) {
        offer_page_options(key, std::move(options), page);
    } else {
        app_->run_on_main([this, key = std::move(key), options = std::move(options),
                           page]() mutable { offer_page_options(key, std::move(options), page); });
    }
    return framework::CommandResult(nullptr);
}

void NotificationService::offer_page_options(const ShownKey& key, NotificationOptions options,
                                             const framework::PageChannel& page) {
    auto wait_id = page_options_.offer(key, options, page, PageOptionsBoard::Clock::now());
    if (!wait_id) return;
    auto it = waiting_.find(*wait_id);
    if (it == waiting_.end()) return;
    auto notification = std::move(it->second.notification);
    app_->platform().cancel_timer(it->second.timer);
    waiting_.erase(it);
    post_page_notification(std::move(notification), &options);
}

void NotificationService::post_page_notification(
    std::shared_ptr<platform::PageNotification> notification, const NotificationOptions* options) {
    platform::NotificationRequest request;
    request.app_name = product_name_;
    request.desktop_entry = desktop_entry_;
    request.icon_name = icon_name_;
    request.icon_image = icon_image_;
    request.title = notification->title.empty() ? product_name_ : notification->title;
    request.body = notification->body;
    request.replace_key = tag_replace_key(notification->tag);
    // The web's `silent` keeps the page's sound off too.
    if (options && options->sound && options->echo.value("silent", nlohmann::json()) != true)
        request.sound = freedesktop_sound_name(*options->sound);

    // With a listener for "actionPerformed", as for the bridge's notify: the action type's
    // buttons, and the page's options echoed back on a click.
    const bool waiting = has_listener(kActionPerformed);
    nlohmann::json echoed = nlohmann::json::object();
    if (waiting) {
        if (options && options->action_type_id)
            request.actions = actions_of(*options->action_type_id);
        if (options) {
            echoed = options->echo;
        } else if (!request.body.empty()) {
            // Options that never came: what the engine reports of them.
            echoed["body"] = platform::cap_utf8(platform::valid_utf8(request.body),
                                                platform::kMaxNotificationBodyBytes);
        }
        echoed["title"] = request.title;
    }

    // The page hears its click or the dismissal; a click also brings the window forward, so a
    // handler that calls window.focus() finds it in front.
    auto on_response = [this, notification, waiting,
                        echoed = std::move(echoed)](const platform::NotificationResponse& r) {
        using Kind = platform::NotificationResponse::Kind;
        if (r.kind == Kind::closed) {
            notification->closed();
            return;
        }
        if (r.kind == Kind::action && waiting) {
            // A button is the page's business: the listeners hear which, and the page's
            // notification, gone from the desktop, closes.
            emit(kActionPerformed,
                 {{"actionId", r.action_id}, {"inputValue", nullptr}, {"notification", echoed}});
            notification->closed();
            return;
        }
        if (on_body_click_) on_body_click_(*app_, r.activation_token);
        notification->clicked();
        if (waiting)
            emit(kActionPerformed,
                 {{"actionId", "tap"}, {"inputValue", nullptr}, {"notification", echoed}});
    };
    auto id = notifier_->post(std::move(request), std::move(on_response));
    notification->on_withdrawn = [notifier = notifier_, id] { notifier->close(id); };
}

}  // namespace velmora::services
