/*
 * Assembles the permission data in two independent halves. The catalogue lists what the services
 * could grant; the grants map, keyed by whole command name, is what admits a call. The two command
 * lists at the top feed both halves, while the autostart, opener, window-state and core entries
 * reach the catalogue alone. A remote pattern that does not parse throws before a single grant is
 * written.
 */
#include "config/permissions.h"

#include <iterator>
#include <stdexcept>

#include "config/app_config.h"
#include "framework/service.h"

namespace velmora::config {
namespace {

// "is_permission_granted" -> "is-permission-granted".
std::string permission_suffix(std::string command) {
    for (char& c : command) {
        if (c == '_') c = '-';
    }
    return command;
}

// allow-/deny- pairs for each command, default set = every allow- one.
PermissionCatalogueEntry command_entry(const std::string& name,
                                       const std::vector<std::string>& commands) {
    PermissionCatalogueEntry entry{name, {}, {}};
    for (const auto& command : commands) {
        std::string suffix = permission_suffix(command);
        // Only the permission's name is rewritten; the command keeps its underscores. "is_enabled"
        // gives "allow-is-enabled" and "deny-is-enabled", both naming the command "is_enabled".
        entry.permissions.push_back({"allow-" + suffix, {command}, {}, {}});
        entry.permissions.push_back({"deny-" + suffix, {}, {command}, {}});
        entry.default_set.push_back("allow-" + suffix);
    }
    return entry;
}

}  // namespace

// A name added here is not just documented: build_permissions also grants it to the main window,
// for local pages and for remote ones.
const std::vector<std::string>& granted_notification_commands() {
    static const std::vector<std::string> commands{
        "is_permission_granted", "request_permission", "notify",        "register_action_types",
        "register_listener",     "remove_listener",    "attach_options", "cancel",  "get_pending",
        "remove_active",         "get_active",         "check_permissions", "show",
        "batch",                 "list_channels",      "delete_channel", "create_channel",
        "permission_state"};
    return commands;
}

const std::vector<std::string>& granted_badge_commands() {
    static const std::vector<std::string> commands{"set_badge"};
    return commands;
}

PermissionData build_permissions(const WebServiceAddresses& addresses) {
    PermissionData data;

    data.catalogue.push_back(command_entry("notification", granted_notification_commands()));
    data.catalogue.push_back(command_entry("autostart", {"enable", "disable", "is_enabled"}));

    PermissionCatalogueEntry opener = command_entry("opener", {"open_url", "open_path", "reveal_item_in_dir"});
    // Names no command, only URL patterns: the two empty braces are its allow and deny lists.
    opener.permissions.push_back(
        {"allow-default-urls", {}, {}, {std::begin(kOpenerDefaultUrls), std::end(kOpenerDefaultUrls)}});
    // Replaces the default set command_entry made, which held all three allow- entries.
    // "allow-open-path" drops out of the defaults but stays in the catalogue as a permission.
    opener.default_set = {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"};
    data.catalogue.push_back(std::move(opener));

    data.catalogue.push_back(
        command_entry("window-state", {"filename", "restore_state", "save_window_state"}));
    data.catalogue.push_back(command_entry("badge", granted_badge_commands()));

    // The framework's built-in modules: each has its own default set, none of it granted.
    std::vector<std::string> core_defaults;
    for (const char* module : {"app", "event", "image", "menu", "path", "resources", "tray",
                               "webview", "window"}) {
        std::string name = std::string("core:") + module;
        data.catalogue.push_back({name, {{"default", {}, {}, {}}}, {"default"}});
    }
    for (const char* module :
         {"path", "event", "window", "webview", "app", "image", "resources", "menu", "tray"}) {
        // "core" has no permissions of its own; its default set points at the modules' sets, as in
        // "core:path:default".
        core_defaults.push_back(std::string("core:") + module + ":default");
    }
    data.catalogue.push_back({"core", {}, std::move(core_defaults)});

    auto pattern = UrlPattern::parse(addresses.remote_origin_pattern);
    if (!pattern) {
        throw std::runtime_error("invalid remote-origin pattern: " +
                                 addresses.remote_origin_pattern);
    }
    // The main window's pages, local or of the remote app origin, may raise notifications
    // and set the unread badge; nothing else is granted.
    auto grant_main_window = [&](const std::string& service, const std::vector<std::string>& commands) {
        for (const auto& command : commands) {
            // The key has the form "plugin:badge|set_badge". Indexing creates the empty list on
            // first use, and the grants are appended, so a command listed twice would get its pair
            // twice.
            auto& grants = data.grants[std::string(framework::kPluginPrefix) + service + "|" + command];
            // The local grant leaves the URL pattern unset, as CommandGrant requires; the remote
            // one carries it. "main" has no star, so as a glob it matches that label alone.
            grants.push_back({GrantContext::local, std::nullopt, {"main"}, {}, std::nullopt});
            grants.push_back({GrantContext::remote, pattern, {"main"}, {}, std::nullopt});
        }
    };
    grant_main_window("notification", granted_notification_commands());
    grant_main_window("badge", granted_badge_commands());
    return data;
}

}  // namespace velmora::config
