#pragma once
// Decides whether a page may call a command, from the grants the configuration carries.
// Read-only after construction, so concurrent checks need no locking.
#include <string>
#include <string_view>
#include <vector>

#include "config/permissions.h"

namespace velmora::bridge {

// Where the calling page comes from, as the web view reports it at the moment of the call.
struct PageOrigin {
    bool local = false;
    std::string url;  // the page's current URL (also kept for local pages)
};

// Local when `current_url` is on the application's local origin (scheme, host, no port,
// no user info), otherwise remote with that URL.
PageOrigin classify_origin(std::string_view current_url, std::string_view local_origin);

struct CheckOutcome {
    bool allowed = false;
    std::vector<config::CommandGrant> grants;  // the grants that admitted the call
};

class PermissionCheck {
  public:
    explicit PermissionCheck(config::PermissionData data) : data_(std::move(data)) {}

    CheckOutcome check(const std::string& command, std::string_view window_label,
                       std::string_view webview_label, const PageOrigin& origin) const;
    // A page in a window's own web view, which carries the window's label.
    CheckOutcome check(const std::string& command, std::string_view label,
                       const PageOrigin& origin) const {
        return check(command, label, label, origin);
    }

    // The text a refused page receives.
    static std::string refusal(const std::string& command) {
        return "Command " + command + " not allowed by ACL";
    }

  private:
    config::PermissionData data_;
};

}  // namespace velmora::bridge
