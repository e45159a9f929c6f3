/*
 * Turns the bridge's notification commands into desktop notifications and carries clicks back to
 * the page. initialize must run first, since the other steps use the app, notifier and branding it
 * stores; attach_to_window then connects the engine's own notifications and the permission check
 * to the same service. handle_command sends each command to its method. notify builds a request
 * and, when a page listens, a callback that ends in emit, which reaches the channels stored by
 * register_listener. Listeners and action types are shared between calls, each under its own
 * mutex, and no method here holds both at once.
 */
#include "services/notification/notification_service.h"

#include <algorithm>
#include <string_view>

#include "bridge/command_args.h"
#include "bridge/permission_check.h"
#include "config/app_config.h"
#include "config/url.h"
#include "config/url_pattern.h"
#include "config/window_icon.h"
#include "framework/app.h"

namespace velmora::services {

namespace embedded {
extern const std::string_view notification_permission_js;
extern const std::string_view page_notification_js;
}

namespace {

// page_notifications.cpp defines the same text for itself. Listeners are matched by exact string,
// so both must change together with the name pages register.
constexpr const char* kActionPerformed = "actionPerformed";

}  // namespace

std::vector<std::string> notification_origins(const std::string& remote_origin_pattern) {
    auto pattern = config::UrlPattern::parse(remote_origin_pattern);
    if (!pattern || pattern->host().find('*') != std::string::npos ||
        pattern->scheme().find('*') != std::string::npos)
        return {};
    std::string origin = pattern->scheme() + "://" + pattern->host();
    if (!pattern->port().empty()) origin += ":" + pattern->port();
    return {origin};
}

bool page_may_notify(const std::string& page_url, const std::string& page_origin,
                     const std::string& remote_origin_pattern) {
    auto pattern = config::UrlPattern::parse(remote_origin_pattern);
    auto url = config::parse_url(page_url);
    // The order matters: pattern and url are dereferenced only after both are known to have
    // parsed, so an unreadable address or pattern means no.
    return pattern && url && pattern->matches(*url) &&
           bridge::holds_address_origin(page_url, page_origin);
}

// The prefix sets a web tag's key apart from the bare tag text: "chat" becomes "web-tag:chat". An
// empty tag must stay empty, or all untagged notifications would share the key "web-tag:" instead
// of having none.
std::string tag_replace_key(const std::string& tag) {
    return tag.empty() ? std::string() : "web-tag:" + tag;
}

Status NotificationService::initialize(framework::App& app) {
    // Both pointers are borrowed and are null until here; attach_to_window, notify and the click
    // handlers use them without a check.
    app_ = &app;
    notifier_ = &app.platform().notifier();
    const auto& config = app.context<config::AppConfig>();
    product_name_ = config.display_name;
    // Servers match this against installed desktop files to show our name and icon.
    desktop_entry_ = config.desktop_id;
    // Installed, the icon carries the desktop-file id as its name in the hicolor theme.
    icon_name_ = config.icon_name;
    icon_image_ = config::notification_icon();
    remote_origin_pattern_ = config.web_service.remote_origin_pattern;
    return ok_status();
}

std::vector<std::string> NotificationService::page_scripts() const {
    return {std::string(embedded::notification_permission_js), std::string(embedded::page_notification_js)};
}

// Needs initialize to have run. The handlers set here capture this, so the service must outlive
// the notifier's and the window's use of them.
void NotificationService::attach_to_window(platform::WindowOptions& options) {
    app_->platform().allow_notifications(notification_origins(remote_origin_pattern_));
    platform::EngineNotificationRules rules;
    rules.app_name = product_name_;
    rules.desktop_entry = desktop_entry_;
    rules.icon_name = icon_name_;
    rules.icon_image = icon_image_;
    rules.on_click = [this](const std::string& activation_token) {
        // The handler may be null, in which case a click on an engine notification does nothing
        // here.
        if (on_body_click_) on_body_click_(*app_, activation_token);
    };
    notifier_->adopt_engine_notifications(std::move(rules));
    options.notification_permission = [origins = notification_origins(remote_origin_pattern_)](
                                          const std::string& origin) {
        return std::find(origins.begin(), origins.end(), origin) != origins.end();
    };
    const std::string label = options.label;
    options.show_notification = [this, label](std::shared_ptr<platform::PageNotification> n) {
        // The window is looked up by label for each notification rather than held, so one that is
        // gone gives false instead of a stale pointer. The address is also read at that moment,
        // because the page may have navigated since.
        auto window = app_->windows().find(label);
        return window && show_page_notification(std::move(n), window->web_view().current_url());
    };
}

std::optional<framework::CommandResult> NotificationService::handle_command(
    framework::App&, const framework::CommandCall& call) {
    // A name not listed here gives nullopt, which is different from a rejection: the command was
    // not handled. The two permission commands answer with constants and consult nothing.
    const std::string& name = call.command;
    if (name == "notify") return notify(call);
    if (name == "request_permission") return framework::CommandResult("granted");
    if (name == "is_permission_granted") return framework::CommandResult(true);
    if (name == "register_action_types") return register_action_types(call);
    if (name == "remove_active") return remove_active(call);
    if (name == "register_listener") return register_listener(call);
    if (name == "remove_listener") return remove_listener(call);
    if (name == "attach_options") return attach_options(call);
    return std::nullopt;
}

framework::CommandResult NotificationService::notify(const framework::CommandCall& call) {
    bridge::CommandArgs args(call);
    auto raw = args.required_object("options");
    if (!raw) return framework::CommandResult::reject(raw.error());
    NotificationOptions options;
    // ArgError is turned into a rejection here, before anything is posted, so malformed options
    // have no effect on the desktop.
    try {
        options = parse_notification_options(raw.value());
    } catch (const ArgError& e) {
        return framework::CommandResult::reject(bridge::invalid_args_error(call.command, "options", e.reason));
    }

    platform::NotificationRequest request;
    request.app_name = product_name_;
    request.desktop_entry = desktop_entry_;
    request.icon_name = icon_name_;
    request.icon_image = icon_image_;
    // A missing title falls back to the product name, but a title sent as an empty string is kept
    // as it is.
    request.title = options.title.value_or(product_name_);
    request.body = options.body.value_or("");
    if (options.sound) request.sound = freedesktop_sound_name(*options.sound);

    platform::NotificationCallback on_response;
    // Shared by both branches below. It checks the kind itself because, used alone, it also
    // receives closes and button presses, which must not open the window.
    auto on_click = [this](const platform::NotificationResponse& r) {
        if (r.kind == platform::NotificationResponse::Kind::clicked && on_body_click_) {
            on_body_click_(*app_, r.activation_token);
        }
    };
    // Only a page that listens for actions gets them; otherwise the notification is posted
    // with no buttons, whatever action type it names, and only a body click is acted on.
    if (has_listener(kActionPerformed)) {
        // An id that was never registered gives an empty list, so the notification is still
        // posted, just without buttons.
        if (options.action_type_id) request.actions = actions_of(*options.action_type_id);
        nlohmann::json echoed = std::move(options.echo);
        // Set from the request, so the echo carries the title actually used, including the product
        // name when the page sent none.
        echoed["title"] = request.title;
        // The callback owns its echo, as it may run long after this call has returned. Listeners
        // are looked up again at the click, so those registered since hear it and those removed do
        // not.
        on_response = [this, on_click, echoed = std::move(echoed)](const platform::NotificationResponse& r) {
            std::string action_id;
            switch (r.kind) {
                case platform::NotificationResponse::Kind::clicked: action_id = "tap"; break;
                case platform::NotificationResponse::Kind::action: action_id = r.action_id; break;
                // A dismissal returns before on_click and emit, so the page hears nothing of it.
                case platform::NotificationResponse::Kind::closed: return;
            }
            // An action button is the page's business; the body click also opens the window.
            on_click(r);
            emit(kActionPerformed,
                 {{"actionId", action_id}, {"inputValue", nullptr}, {"notification", echoed}});
        };
    } else if (on_body_click_) {
        // With neither a listener nor a click handler, on_response stays empty and the request is
        // posted without a callback.
        on_response = on_click;
    }
    // Never blocks: the notifier posts asynchronously and its outcome is not the page's concern.
    notifier_->post(std::move(request), std::move(on_response));
    return framework::CommandResult(nullptr);
}

framework::CommandResult NotificationService::register_action_types(const framework::CommandCall& call) {
    auto raw = bridge::CommandArgs(call).required_array("types");
    if (!raw) return framework::CommandResult::reject(raw.error());
    std::vector<ActionType> types;
    try {
        types = parse_action_types(raw.value());
    } catch (const ArgError& e) {
        return framework::CommandResult::reject(bridge::invalid_args_error(call.command, "types", e.reason));
    }
    // The whole list is checked before anything is stored, so a rejected call leaves the
    // registered types as they were.
    for (const auto& type : types) {
        if (type.actions.size() > kMaxActionsPerType) {
            return framework::CommandResult::reject(bridge::invalid_args_error(
                call.command, "types",
                "an action type has at most " + std::to_string(kMaxActionsPerType) + " actions"));
        }
    }
    std::lock_guard lock(types_mutex_);
    std::size_t added = 0;
    // Only ids not yet held count towards the limit, so a page can re-register its types when the
    // map is full. With 60 held, five types of which two are known add three, making 63, which
    // fits; five new ones would make 65 and be refused. The lock spans count and store, so two
    // calls cannot both take the last place.
    for (const auto& type : types) added += action_types_.contains(type.id) ? 0 : 1;
    if (action_types_.size() + added > kMaxActionTypes) {
        return framework::CommandResult::reject(
            "too many notification action types (at most " + std::to_string(kMaxActionTypes) + ")");
    }
    // A known id has its actions replaced, not merged.
    for (auto& type : types) action_types_[type.id] = std::move(type.actions);
    return framework::CommandResult(nullptr);
}

framework::CommandResult NotificationService::remove_active(const framework::CommandCall& call) {
    // Shown notifications stay; the argument is still checked so a malformed call fails.
    auto notifications = bridge::CommandArgs(call).optional_array("notifications");
    if (!notifications) return framework::CommandResult::reject(notifications.error());
    return framework::CommandResult(nullptr);
}

framework::CommandResult NotificationService::register_listener(const framework::CommandCall& call) {
    bridge::CommandArgs args(call);
    auto event = args.required_string("event");
    if (!event) return framework::CommandResult::reject(event.error());
    auto channel = args.required_channel("handler");
    if (!channel) return framework::CommandResult::reject(channel.error());
    std::lock_guard lock(listeners_mutex_);
    // Closed channels go first, so they do not use up the page's allowance in the count below.
    std::erase_if(listeners_, [](const Listener& l) { return l.channel.closed(); });
    // Read before the channel is moved into the list further down.
    const auto* page = channel.value().page();
    auto of_page = std::count_if(listeners_.begin(), listeners_.end(),
                                 [&](const Listener& l) { return l.channel.page() == page; });
    // The limit covers all events of one page together: with 255 held another is accepted, with
    // 256 it is refused.
    if (of_page >= static_cast<std::ptrdiff_t>(kMaxListenersPerPage)) {
        return framework::CommandResult::reject(
            "too many notification listeners on this page (at most " +
            std::to_string(kMaxListenersPerPage) + ")");
    }
    listeners_.push_back({std::move(event.value()), std::move(channel.value())});
    return framework::CommandResult(nullptr);
}

framework::CommandResult NotificationService::remove_listener(const framework::CommandCall& call) {
    bridge::CommandArgs args(call);
    auto event = args.required_string("event");
    if (!event) return framework::CommandResult::reject(event.error());
    auto id = args.required_unsigned("channelId");
    if (!id) return framework::CommandResult::reject(id.error());
    std::lock_guard lock(listeners_mutex_);
    // Event and channel id must both match. Finding nothing is still a success, so removing twice
    // is harmless.
    std::erase_if(listeners_, [&](const Listener& l) {
        return l.event == event.value() && l.channel.id() == id.value();
    });
    return framework::CommandResult(nullptr);
}

// Skips closed channels without erasing them; register_listener and emit do that.
bool NotificationService::has_listener(const std::string& event) const {
    std::lock_guard lock(listeners_mutex_);
    return std::any_of(listeners_.begin(), listeners_.end(),
                       [&](const Listener& l) { return l.event == event && !l.channel.closed(); });
}

// Returns a copy, so the caller can use the actions after the lock is released while another call
// replaces them.
std::vector<platform::NotificationAction> NotificationService::actions_of(const std::string& type_id) const {
    std::lock_guard lock(types_mutex_);
    auto it = action_types_.find(type_id);
    return it == action_types_.end() ? std::vector<platform::NotificationAction>{} : it->second;
}

void NotificationService::emit(const std::string& event, const nlohmann::json& payload) {
    // Channels are copied under the lock and sent to after it is released, so a send neither holds
    // up other listener calls nor deadlocks if it leads back into this service.
    std::vector<framework::PageChannel> targets;
    {
        std::lock_guard lock(listeners_mutex_);
        // Listeners of a page that is gone are dropped here, the first time they matter.
        std::erase_if(listeners_, [](const Listener& l) { return l.channel.closed(); });
        for (const auto& l : listeners_) {
            if (l.event == event) targets.push_back(l.channel);
        }
    }
    for (const auto& channel : targets) channel.send(payload);
}

}  // namespace velmora::services
