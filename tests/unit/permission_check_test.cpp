#include <gtest/gtest.h>

#include <set>

#include "bridge/permission_check.h"
#include "config/app_config.h"

using namespace velmora;
using bridge::address_origin;
using bridge::holds_address_origin;
using bridge::PageOrigin;
using bridge::PermissionCheck;

namespace {

constexpr const char* kLocal = "velmora://localhost/";

// A document at `url` that holds the origin its address gives it, as the pages the engine
// shows normally do.
PageOrigin classify_origin(const std::string& url, const std::string& local) {
    return bridge::classify_origin(url, address_origin(url), local);
}

PermissionCheck velmora_check() {
    return PermissionCheck(config::build_permissions(config::derive_addresses("velmora.chat")));
}

// Every command a page may call, by its whole name. A new page command is added here.
const std::vector<std::string> kGrantedCommands{
    "plugin:notification|is_permission_granted",
    "plugin:notification|request_permission",
    "plugin:notification|notify",
    "plugin:notification|register_action_types",
    "plugin:notification|register_listener",
    "plugin:notification|remove_listener",
    "plugin:notification|cancel",
    "plugin:notification|get_pending",
    "plugin:notification|remove_active",
    "plugin:notification|get_active",
    "plugin:notification|check_permissions",
    "plugin:notification|show",
    "plugin:notification|batch",
    "plugin:notification|list_channels",
    "plugin:notification|delete_channel",
    "plugin:notification|create_channel",
    "plugin:notification|permission_state",
    "plugin:notification|attach_options",
    "plugin:badge|set_badge",
};

bool allowed(const PermissionCheck& check, const std::string& command, const std::string& url,
             const std::string& window = "main") {
    return check.check(command, window, classify_origin(url, kLocal)).allowed;
}

const std::vector<std::string> kGrantedUrls{
    kLocal,
    "velmora://localhost/index.html",
    "https://app.velmora.chat/",
    "https://app.velmora.chat",
    "https://app.velmora.chat/channels/general",
    "https://app.velmora.chat/a/b/c?x=1&y=2",
    "https://app.velmora.chat/?q#frag",
    "https://app.velmora.chat/#/route/deep",
    "https://APP.VELMORA.CHAT/upper",
    "https://app.velmora.chat:443/explicit-default-port",
};

const std::vector<std::string> kRefusedUrls{
    "http://app.velmora.chat/",
    "https://app.velmora.chat:8443/",
    "https://app.velmora.chat:80/",
    "https://www.velmora.chat/",
    "https://velmora.chat/",
    "https://evilapp.velmora.chat/",
    "https://xapp.velmora.chat/",
    "https://app.velmora.chat.evil.test/",
    "https://app.velmora.chat@evil.test/",
    "https://app.velmora.chat:443@evil.test/",
    "https://evil.test/app.velmora.chat/",
    "https://evil.test/?u=https://app.velmora.chat/",
    "https://evil.test/#https://app.velmora.chat/",
    "ws://app.velmora.chat/",
    "file:///app.velmora.chat/",
    "about:blank",
    "data:text/html,hi",
    "",
    "velmora://localhost.evil.test/",
    "velmora://evil/",
    "velmora://user@localhost/",
    "velmora://localhost:8080/",
    "other://localhost/",
};

}  // namespace

TEST(Permissions, TheGrantedCommandsEachWithLocalThenRemoteGrantForMain) {
    auto data = config::build_permissions(config::derive_addresses("velmora.chat"));
    std::set<std::string> granted;
    for (const auto& [command, grants] : data.grants) granted.insert(command);
    EXPECT_EQ(granted, std::set<std::string>(kGrantedCommands.begin(), kGrantedCommands.end()));
    EXPECT_TRUE(data.denied.empty());
    EXPECT_TRUE(data.scopes.empty());
    for (const auto& command : kGrantedCommands) {
        auto it = data.grants.find(command);
        ASSERT_NE(it, data.grants.end()) << command;
        const auto& grants = it->second;
        ASSERT_EQ(grants.size(), 2u) << command;
        EXPECT_EQ(grants[0].context, config::GrantContext::local);
        EXPECT_FALSE(grants[0].remote);
        EXPECT_EQ(grants[1].context, config::GrantContext::remote);
        ASSERT_TRUE(grants[1].remote);
        EXPECT_EQ(grants[1].remote->text(), "https://app.velmora.chat/*");
        for (const auto& g : grants) {
            EXPECT_EQ(g.windows, std::vector<std::string>{"main"});
            EXPECT_TRUE(g.webviews.empty());
            EXPECT_FALSE(g.scope);
        }
    }
}

TEST(Permissions, CatalogueDefaultsAndTheOpenerScope) {
    auto data = config::build_permissions(config::derive_addresses("velmora.chat"));
    auto entry = [&](const std::string& name) -> const config::PermissionCatalogueEntry& {
        for (const auto& e : data.catalogue) {
            if (e.name == name) return e;
        }
        throw std::runtime_error("no catalogue entry " + name);
    };
    const auto& notification = entry("notification");
    ASSERT_EQ(notification.default_set.size(), config::granted_notification_commands().size());
    EXPECT_EQ(notification.default_set.front(), "allow-is-permission-granted");
    EXPECT_EQ(notification.default_set.back(), "allow-permission-state");
    for (size_t i = 0; i < notification.default_set.size(); ++i) {
        std::string suffix = config::granted_notification_commands()[i];
        for (char& c : suffix) c = c == '_' ? '-' : c;
        EXPECT_EQ(notification.default_set[i], "allow-" + suffix);
    }
    EXPECT_EQ(entry("autostart").default_set,
              (std::vector<std::string>{"allow-enable", "allow-disable", "allow-is-enabled"}));
    const auto& opener = entry("opener");
    EXPECT_EQ(opener.default_set, (std::vector<std::string>{"allow-open-url",
                                                            "allow-reveal-item-in-dir",
                                                            "allow-default-urls"}));
    bool found_scope = false;
    for (const auto& p : opener.permissions) {
        if (p.identifier != "allow-default-urls") continue;
        found_scope = true;
        EXPECT_TRUE(p.allow.empty());
        EXPECT_EQ(p.scope_allow,
                  (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
    }
    EXPECT_TRUE(found_scope);
    EXPECT_EQ(entry("window-state").default_set,
              (std::vector<std::string>{"allow-filename", "allow-restore-state",
                                        "allow-save-window-state"}));
    EXPECT_EQ(entry("badge").default_set, std::vector<std::string>{"allow-set-badge"});
    EXPECT_EQ(entry("core").default_set.size(), 9u);
}

TEST(Permissions, RemotePatternFollowsTheServiceDomainAndABadOneThrows) {
    auto data = config::build_permissions(config::derive_addresses("example.org"));
    EXPECT_EQ(data.grants.at("plugin:notification|notify")[1].remote->text(),
              "https://app.example.org/*");
    EXPECT_THROW(config::build_permissions(config::derive_addresses("bad domain")),
                 std::runtime_error);
    EXPECT_THROW(config::build_permissions(config::derive_addresses("x.test/(y)")),
                 std::runtime_error);
}

TEST(Permissions, AppConfigCarriesTheGrants) {
    auto config = config::build_app_config();
    EXPECT_EQ(config->permissions.grants.size(), kGrantedCommands.size());
}

TEST(PermissionCheck, EveryGrantedCommandFromGrantedOriginsInMain) {
    auto check = velmora_check();
    for (const auto& command : kGrantedCommands) {
        for (const auto& url : kGrantedUrls) {
            EXPECT_TRUE(allowed(check, command, url))
                << command << " from " << url;
        }
    }
}

TEST(PermissionCheck, NothingFromOtherOriginsOrOtherWindows) {
    auto check = velmora_check();
    for (const auto& command : kGrantedCommands) {
        for (const auto& url : kRefusedUrls) {
            EXPECT_FALSE(allowed(check, command, url)) << command << " from " << url;
        }
        for (const char* window : {"", "Main", "main2", "mai", "settings", "*", "main "}) {
            EXPECT_FALSE(allowed(check, command, "https://app.velmora.chat/", window))
                << command << " in window '" << window << "'";
            EXPECT_FALSE(allowed(check, command, kLocal, window))
                << command << " in window '" << window << "'";
        }
    }
}

TEST(PermissionCheck, UngrantedAndUnknownCommandsAreRefusedEverywhere) {
    auto check = velmora_check();
    std::vector<std::string> urls = kGrantedUrls;
    urls.insert(urls.end(), kRefusedUrls.begin(), kRefusedUrls.end());
    for (const char* command :
         {"plugin:autostart|enable", "plugin:autostart|disable", "plugin:autostart|is_enabled",
          "plugin:opener|open_url", "plugin:opener|open_path", "plugin:opener|reveal_item_in_dir",
          "plugin:window-state|filename", "plugin:window-state|restore_state",
          "plugin:window-state|save_window_state", "plugin:window|start_dragging",
          "plugin:window|internal_toggle_maximize", "plugin:event|listen", "plugin:app|version",
          "plugin:webview|create_webview", "plugin:nosuchservice|notify", "plugin:notification",
          "plugin:notification|", "plugin:notification|notify|extra", "plugin:NOTIFICATION|notify",
          "plugin:notification|Notify",
          "plugin:notification|notify ", "plugin:single-instance|anything", "plugin:badge|clear",
          "plugin:badge|Set_badge", "plugin:badge|set_badge ", "plugin:badge"}) {
        for (const auto& url : urls) {
            EXPECT_FALSE(allowed(check, command, url)) << command << " from " << url;
        }
    }
}

TEST(PermissionCheck, NonPluginCommandsPassOnlyFromLocalPages) {
    auto check = velmora_check();
    for (const char* command : {"greet", "notify", "__internal", "Plugin:notification|notify",
                                " plugin:notification|notify"}) {
        EXPECT_TRUE(allowed(check, command, kLocal)) << command;
        EXPECT_TRUE(allowed(check, command, "velmora://localhost/index.html")) << command;
        for (const auto& url : kGrantedUrls) {
            if (classify_origin(url, kLocal).local) continue;
            EXPECT_FALSE(allowed(check, command, url)) << command << " from " << url;
        }
        for (const auto& url : kRefusedUrls) {
            EXPECT_FALSE(allowed(check, command, url)) << command << " from " << url;
        }
    }
}

TEST(PermissionCheck, TheOriginAnAddressGivesIsSchemeHostAndAPortThatIsNotTheDefault) {
    const std::pair<std::string, std::string> cases[] = {
        {"https://app.velmora.chat/", "https://app.velmora.chat"},
        {"https://app.velmora.chat/invite/t0k?x=1#y", "https://app.velmora.chat"},
        {"https://APP.velmora.chat:443/", "https://app.velmora.chat"},
        {"https://app.velmora.chat:8443/", "https://app.velmora.chat:8443"},
        {"http://app.velmora.chat/", "http://app.velmora.chat"},
        {"https://user:pw@app.velmora.chat/", "https://app.velmora.chat"},
        {"velmora://localhost/unreachable.html", "velmora://localhost"},
        // No host, so no origin of their own to hold.
        {"blob:https://app.velmora.chat/6f1c", ""},
        {"about:srcdoc", ""},
        {"about:blank", ""},
        {"data:text/html,<p>", ""},
        {"", ""},
        {"not a url", ""},
    };
    for (const auto& [url, origin] : cases) EXPECT_EQ(address_origin(url), origin) << url;
}

TEST(PermissionCheck, ADocumentHoldsItsAddressOriginOnlyWhenItsOwnWorldReadsIt) {
    struct Case {
        const char* url;
        const char* origin;  // what the document's own world read
        bool holds;
    };
    const Case cases[] = {
        {"https://app.velmora.chat/", "https://app.velmora.chat", true},
        {"https://app.velmora.chat:443/x", "https://app.velmora.chat", true},
        {"velmora://localhost/", "velmora://localhost", true},
        // Served with a sandbox, or from a sandboxed frame: opaque.
        {"https://app.velmora.chat/uploads/page.html", "null", false},
        {"velmora://localhost/", "null", false},
        // Nothing read: the document never said.
        {"https://app.velmora.chat/", "", false},
        {"https://app.velmora.chat/", "https://www.velmora.chat", false},
        {"https://app.velmora.chat/", "https://app.velmora.chat/", false},
        {"https://app.velmora.chat/", "HTTPS://app.velmora.chat", false},
        {"https://app.velmora.chat/", "https://app.velmora.chat:8443", false},
        // An address without a host of its own holds no origin, whatever it read: a blob:
        // or srcdoc document takes its maker's.
        {"blob:https://app.velmora.chat/6f1c", "https://app.velmora.chat", false},
        {"about:srcdoc", "https://app.velmora.chat", false},
        {"null", "null", false},
        {"", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(holds_address_origin(c.url, c.origin), c.holds) << c.url << " / " << c.origin;
}

// The grants name addresses; a document at a granted address whose own origin is another
// (an upload served with `Content-Security-Policy: sandbox allow-scripts`) may call nothing,
// not even the commands a local page calls without a grant.
TEST(PermissionCheck, ADocumentWhoseOriginIsNotItsAddressesMayCallNothing) {
    auto check = velmora_check();
    for (const auto& url : kGrantedUrls) {
        for (const char* origin : {"null", "", "https://www.velmora.chat", "https://evil.test"}) {
            auto page = bridge::classify_origin(url, origin, kLocal);
            for (const auto& command : kGrantedCommands)
                EXPECT_FALSE(check.check(command, "main", page).allowed)
                    << command << " from " << url << " / " << origin;
            EXPECT_FALSE(check.check("greet", "main", page).allowed) << url << " / " << origin;
        }
        auto page = bridge::classify_origin(url, address_origin(url), kLocal);
        EXPECT_TRUE(check.check("plugin:notification|notify", "main", page).allowed) << url;
    }
}

TEST(PermissionCheck, RefusalTextNamesTheWholeCommand) {
    EXPECT_EQ(PermissionCheck::refusal("plugin:autostart|enable"),
              "Command plugin:autostart|enable not allowed by ACL");
}

TEST(PermissionCheck, ADeniedEntryWinsOverAGrant) {
    auto data = config::build_permissions(config::derive_addresses("velmora.chat"));
    auto grants = data.grants.at("plugin:notification|notify");
    data.denied["plugin:notification|notify"] = {grants[1]};  // remote only
    PermissionCheck check(std::move(data));
    EXPECT_FALSE(allowed(check, "plugin:notification|notify", "https://app.velmora.chat/"));
    EXPECT_TRUE(allowed(check, "plugin:notification|notify", kLocal));
    EXPECT_TRUE(allowed(check, "plugin:notification|show", "https://app.velmora.chat/"));
}

TEST(PermissionCheck, AdmittedCallCarriesTheMatchingGrantsOnly) {
    auto check = velmora_check();
    auto remote = check.check("plugin:notification|notify", "main",
                              classify_origin("https://app.velmora.chat/x", kLocal));
    ASSERT_EQ(remote.grants.size(), 1u);
    EXPECT_EQ(remote.grants[0].context, config::GrantContext::remote);
    auto local = check.check("plugin:notification|notify", "main",
                             classify_origin(kLocal, kLocal));
    ASSERT_EQ(local.grants.size(), 1u);
    EXPECT_EQ(local.grants[0].context, config::GrantContext::local);
}
