#pragma once
// The application's compiled-in configuration: identity, the service's addresses, the
// embedded local page and the icons. Built once at start-up, read-only afterwards.
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/identity.h"
#include "config/permissions.h"
#include "config/profile.h"
#include "config/semver.h"
#include "framework/app_context.h"
#include "platform/tray.h"

namespace velmora::config {

// Everything that derives from the service domain, in one place.
struct WebServiceAddresses {
    std::string domain;                       // e.g. "velmora.chat"
    std::string start_url;                    // "https://app.<domain>/"
    std::array<std::string, 3> window_hosts;  // app.<domain>, <domain>, www.<domain>
    std::string remote_origin_pattern;        // "https://app.<domain>/*"
};
WebServiceAddresses derive_addresses(std::string_view domain);

struct LocalAsset {
    std::string mime_type;
    std::string bytes;
};

struct AppConfig : framework::AppContext {
    std::string product_name = "Velmora";
    std::string version = "1.1.0";
    SemVer semver;
    std::string identifier{kIdentifier};
    std::string package_name = "velmora";
    std::string package_description = "Velmora desktop";
    std::vector<std::string> package_authors{"Velmora Labs"};
    // The desktop-file id and the window's class on Linux; docks group windows by it.
    std::string desktop_id = "com.velmora.desktop";
    // The installed icon's theme name, the same for every profile.
    std::string icon_name{kIdentifier};
    // The profile this instance runs; the default one unless use_profile says otherwise.
    Profile profile;
    // The name the user sees for this instance (window title, tray, notifications'
    // sender, start-at-login entry): the product name, with the profile's name beside it.
    std::string display_name = "Velmora";

    // Makes the identifier, the desktop id and the display name the profile's.
    void use_profile(const Profile& chosen);

    // The web chat service the window shows (not a desktop service, framework::Service).
    WebServiceAddresses web_service;
    // Pages served to the main window under this origin count as the local origin.
    std::string local_scheme = "velmora";
    std::string local_origin = "velmora://localhost/";

    bool page_global_interface = true;
    platform::RgbaImage window_icon;
    std::vector<std::string> bundle_icons{"icons/32x32.png", "icons/128x128.png",
                                          "icons/128x128@2x.png", "icons/icon.icns",
                                          "icons/icon.ico"};
    std::string minimum_macos_version = "10.13";

    // What pages may call; handed to the page bridge's permission check.
    PermissionData permissions;

    // The embedded local pages by path ("/index.html"); decompressed on each lookup.
    std::optional<LocalAsset> asset(std::string_view path) const;
};

// Builds the record; throws std::runtime_error when one of its constant parses fails.
std::shared_ptr<const AppConfig> build_app_config(const Profile& profile = {});

}  // namespace velmora::config
