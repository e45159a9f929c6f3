#include <gtest/gtest.h>

#include "app/navigation.h"
#include "config/app_config.h"
#include "fake_platform.h"

using namespace velmora;
using velmora::testing::FakeLauncher;

namespace {

struct Case {
    const char* url;
    bool allow;
    const char* load_instead;  // "" when nothing is loaded in its place
    const char* opened;        // what the launcher receives; nullptr when it is not called
};

class NavigationDecision : public ::testing::TestWithParam<Case> {};

TEST_P(NavigationDecision, Table) {
    const Case& c = GetParam();
    FakeLauncher launcher;
    auto hosts = config::derive_addresses("velmora.chat").window_hosts;
    auto decision = app::decide_navigation(c.url, hosts, launcher);
    EXPECT_EQ(decision.allow, c.allow) << c.url;
    EXPECT_EQ(decision.load_instead, c.load_instead) << c.url;
    if (c.opened) {
        ASSERT_EQ(launcher.opened.size(), 1u) << c.url;
        EXPECT_EQ(launcher.opened[0].first, c.opened);
        EXPECT_EQ(launcher.opened[0].second, std::nullopt);
    } else {
        EXPECT_TRUE(launcher.opened.empty()) << c.url;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NavigationDecision,
    ::testing::Values(
        // The three service hosts stay in the window whatever the path, query, port, user
        // information or scheme (apart from plain http, below).
        Case{"https://app.velmora.chat/", true, "", nullptr},
        Case{"https://velmora.chat/some/path?q=1#frag", true, "", nullptr},
        Case{"https://www.velmora.chat:8443/x", true, "", nullptr},
        Case{"HTTPS://APP.Velmora.CHAT/Inbox", true, "", nullptr},
        Case{"https://user:secret@app.velmora.chat/", true, "", nullptr},
        Case{"wss://app.velmora.chat/socket", true, "", nullptr},
        // Plain http to a service host loads the https form instead, keeping everything else.
        Case{"http://app.velmora.chat/a/b?c=d#e", false, "https://app.velmora.chat/a/b?c=d#e", nullptr},
        Case{"http://velmora.chat:80/", false, "https://velmora.chat/", nullptr},
        Case{"http://WWW.velmora.chat/", false, "https://www.velmora.chat/", nullptr},
        Case{"http://app.velmora.chat:8080/x", false, "https://app.velmora.chat:8080/x", nullptr},
        Case{"http://app.velmora.chat:443/", false, "https://app.velmora.chat/", nullptr},
        // Look-alikes: more labels in front, a trailing dot, the domain as a prefix.
        Case{"https://evil.app.velmora.chat/", false, "", "https://evil.app.velmora.chat/"},
        Case{"https://chat.velmora.chat/", false, "", "https://chat.velmora.chat/"},
        Case{"https://app.velmora.chat./", false, "", "https://app.velmora.chat./"},
        Case{"https://velmora.chat.elsewhere.test/", false, "", "https://velmora.chat.elsewhere.test/"},
        Case{"https://appvelmora.chat/", false, "", "https://appvelmora.chat/"},
        // User information does not make a foreign host a service host.
        Case{"https://app.velmora.chat@elsewhere.test/", false, "",
             "https://app.velmora.chat@elsewhere.test/"},
        Case{"https://elsewhere.test\\@app.velmora.chat/", false, "",
             "https://elsewhere.test/@app.velmora.chat/"},
        // Web and mail links elsewhere leave in their normalised form.
        Case{"HTTPS://Elsewhere.Test:443/Path?Q#F", false, "", "https://elsewhere.test/Path?Q#F"},
        Case{"http://elsewhere.test", false, "", "http://elsewhere.test/"},
        Case{"mailto:someone@elsewhere.test", false, "", "mailto:someone@elsewhere.test"},
        Case{"MAILTO:someone@elsewhere.test?subject=Hi", false, "",
             "mailto:someone@elsewhere.test?subject=Hi"},
        // Everything else is the engine's business.
        Case{"tel:+15551234", true, "", nullptr},
        Case{"about:blank", true, "", nullptr},
        Case{"data:text/html,<p>hi</p>", true, "", nullptr},
        Case{"blob:https://app.velmora.chat/5f0c-11", true, "", nullptr},
        Case{"file:///etc/passwd", true, "", nullptr},
        Case{"velmora://localhost/index.html", true, "", nullptr},
        Case{"ftp://elsewhere.test/file", true, "", nullptr},
        // Text that does not parse is allowed and nothing is opened.
        Case{"", true, "", nullptr},
        Case{"not a url", true, "", nullptr},
        Case{"https://exa mple.test/", true, "", nullptr},
        Case{"https://[::1/", true, "", nullptr}));

TEST(NavigationDecisionLauncher, FailingLauncherStillDeniesAndReportsNothing) {
    FakeLauncher launcher;
    launcher.fail_with = "No application is registered as handling this file";
    auto hosts = config::derive_addresses("velmora.chat").window_hosts;
    auto decision = app::decide_navigation("https://elsewhere.test/", hosts, launcher);
    EXPECT_FALSE(decision.allow);
    EXPECT_EQ(decision.load_instead, "");
    ASSERT_EQ(launcher.opened.size(), 1u);
}

TEST(NavigationDecisionLauncher, HostsComeFromTheConfiguredDomain) {
    FakeLauncher launcher;
    auto hosts = config::derive_addresses("example.org").window_hosts;
    EXPECT_TRUE(app::decide_navigation("https://www.example.org/", hosts, launcher).allow);
    EXPECT_FALSE(app::decide_navigation("https://app.velmora.chat/", hosts, launcher).allow);
    ASSERT_EQ(launcher.opened.size(), 1u);
    EXPECT_EQ(launcher.opened[0].first, "https://app.velmora.chat/");
}

}  // namespace
