#pragma once
// The permission data: which page may call which native command. Grants are plain data,
// built once with the configuration record and read-only afterwards.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/url_pattern.h"

namespace velmora::config {

// The URLs the opener may hand out when a grant names no scope of its own: web, mail and
// phone addresses, each to the user's default program.
inline constexpr const char* kOpenerDefaultUrls[] = {"mailto:*", "tel:*", "http://*", "https://*"};

struct WebServiceAddresses;

enum class GrantContext { local, remote };

// One way a command may be reached: pages of one context (for remote pages, those whose
// URL matches `remote`) shown in a window or web view whose label matches a pattern.
struct CommandGrant {
    GrantContext context = GrantContext::local;
    std::optional<UrlPattern> remote;  // set exactly when context is remote
    std::vector<std::string> windows;          // glob patterns on window labels
    std::vector<std::string> webviews;         // glob patterns on web view labels
    std::optional<std::string> scope;          // none in this program
};

// A named permission of a service: the commands it allows or denies, and URL scope patterns.
struct Permission {
    std::string identifier;
    std::vector<std::string> allow;
    std::vector<std::string> deny;
    std::vector<std::string> scope_allow;
};

// One service's named permissions and its default set. Documentation of what could be
// granted; nothing grants from it at run time.
struct PermissionCatalogueEntry {
    std::string name;
    std::vector<Permission> permissions;
    std::vector<std::string> default_set;
};

struct PermissionData {
    // Documentation only: what each service could grant, for readers and the tests. The
    // permission check reads `grants` and `denied`, never this.
    std::vector<PermissionCatalogueEntry> catalogue;
    // Whole command name ("plugin:notification|notify") to its grants, in order.
    std::map<std::string, std::vector<CommandGrant>> grants;
    // Same shape; a matching entry refuses the command whatever the grants say. Empty.
    std::map<std::string, std::vector<CommandGrant>> denied;
    // Named scopes handed to commands. Empty.
    std::map<std::string, std::vector<std::string>> scopes;
};

// The notification commands the page may call, in catalogue order.
const std::vector<std::string>& granted_notification_commands();
// The badge commands the page may call (the unread count).
const std::vector<std::string>& granted_badge_commands();

// Builds the catalogue and the resolved grants. Throws std::runtime_error when the
// remote-origin pattern does not parse.
PermissionData build_permissions(const WebServiceAddresses& addresses);

}  // namespace velmora::config
