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
    // The document's own origin, as the program's private script world read it when the
    // document started (`self.origin`, which no page script can change there): "null" for
    // an opaque origin, "" when the document did not say.
    std::string origin;
};

// The origin a document at `url` has when nothing else decides it: "scheme://host", with
// ":port" when the port is not the scheme's default. "" for a URL without a host (about:,
// blob:, data:) and for text that is not a URL.
std::string address_origin(std::string_view url);

// Whether the document at `url` holds the origin its address gives it, by what its own
// world read (`document_origin`). An address is not an origin: a document served at the
// app's address with `Content-Security-Policy: sandbox` has an opaque one ("null"), and it
// is not the app. Such a document, and one that said nothing, is trusted with nothing.
bool holds_address_origin(std::string_view url, std::string_view document_origin);

// Local when `current_url` is on the application's local origin (scheme, host, no port,
// no user info), otherwise remote with that URL; `document_origin` as in PageOrigin.
PageOrigin classify_origin(std::string_view current_url, std::string_view document_origin,
                           std::string_view local_origin);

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
