#include "app/navigation.h"

#include <gtest/gtest.h>

#include "config/app_config.h"
#include "fake_platform.h"

using namespace velmora;
using velmora::testing::FakeLauncher;

namespace {

struct Case {
    const char* url;
    bool allow;
    const char* opened;  // what the launcher receives; nullptr when it is not called
};

const auto kHosts = config::derive_addresses("velmora.chat").window_hosts;

// A plain click on a link, as the engine reports it.
platform::NavigationRequest clicked(const std::string& url) {
    platform::NavigationRequest r;
    r.url = url;
    r.user_gesture = true;
    r.link_click = true;
    r.mouse_button = 1;
    return r;
}

// A load nobody asked for: an embedded frame, a redirect, a script on its own.
platform::NavigationRequest unasked(const std::string& url) {
    platform::NavigationRequest r;
    r.url = url;
    return r;
}

class NavigationDecision : public ::testing::TestWithParam<Case> {};

// Each row is decided twice: for a link click, and for the same URL loaded without a user
// gesture, which is refused or allowed alike but never opens anything, in the window or
// outside.
TEST_P(NavigationDecision, Table) {
    const Case& c = GetParam();
    FakeLauncher launcher;
    auto decision = app::decide_navigation(clicked(c.url), kHosts, launcher);
    EXPECT_EQ(decision.allow, c.allow) << c.url;
    if (c.opened) {
        ASSERT_EQ(launcher.opened.size(), 1u) << c.url;
        EXPECT_EQ(launcher.opened[0].first, c.opened);
        EXPECT_EQ(launcher.opened[0].second, std::nullopt);
    } else {
        EXPECT_TRUE(launcher.opened.empty()) << c.url;
    }

    FakeLauncher quiet;
    auto without_gesture = app::decide_navigation(unasked(c.url), kHosts, quiet);
    EXPECT_EQ(without_gesture.allow, c.allow) << c.url;
    EXPECT_TRUE(quiet.opened.empty()) << c.url;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NavigationDecision,
    ::testing::Values(
        // The three service hosts stay in the window whatever the path, query, port, user
        // information or scheme (apart from plain http, below).
        Case{"https://app.velmora.chat/", true, nullptr},
        Case{"https://velmora.chat/some/path?q=1#frag", true, nullptr},
        Case{"https://www.velmora.chat:8443/x", true, nullptr},
        Case{"HTTPS://APP.Velmora.CHAT/Inbox", true, nullptr},
        Case{"https://user:secret@app.velmora.chat/", true, nullptr},
        Case{"wss://app.velmora.chat/socket", true, nullptr},
        // Plain http to a service host is never shown, nor swapped for https in the window:
        // a link the user followed goes to the browser as written.
        Case{"http://app.velmora.chat/a/b?c=d#e", false, "http://app.velmora.chat/a/b?c=d#e"},
        Case{"http://velmora.chat:80/", false, "http://velmora.chat/"},
        Case{"http://WWW.velmora.chat/", false, "http://www.velmora.chat/"},
        Case{"http://app.velmora.chat:8080/x", false, "http://app.velmora.chat:8080/x"},
        // Look-alikes: more labels in front, a trailing dot, the domain as a prefix.
        Case{"https://evil.app.velmora.chat/", false, "https://evil.app.velmora.chat/"},
        Case{"https://chat.velmora.chat/", false, "https://chat.velmora.chat/"},
        Case{"https://app.velmora.chat./", false, "https://app.velmora.chat./"},
        Case{"https://velmora.chat.elsewhere.test/", false, "https://velmora.chat.elsewhere.test/"},
        Case{"https://appvelmora.chat/", false, "https://appvelmora.chat/"},
        // User information does not make a foreign host a service host.
        Case{"https://app.velmora.chat@elsewhere.test/", false, "https://app.velmora.chat@elsewhere.test/"},
        Case{"https://elsewhere.test\\@app.velmora.chat/", false, "https://elsewhere.test/@app.velmora.chat/"},
        // Web and mail links elsewhere leave in their normalised form.
        Case{"HTTPS://Elsewhere.Test:443/Path?Q#F", false, "https://elsewhere.test/Path?Q#F"},
        Case{"http://elsewhere.test", false, "http://elsewhere.test/"},
        Case{"mailto:someone@elsewhere.test", false, "mailto:someone@elsewhere.test"},
        Case{"MAILTO:someone@elsewhere.test?subject=Hi", false, "mailto:someone@elsewhere.test?subject=Hi"},
        // A mail client gets only what starts a message: never a file to attach.
        Case{"mailto:someone@elsewhere.test?attach=/home/u/.ssh/id_ed25519&subject=Hi", false, "mailto:someone@elsewhere.test?subject=Hi"},
        Case{"tel:+15551234", false, "tel:+15551234"},
        // Empty and inline frames, and blobs a service page made, load in place.
        Case{"about:blank", true, nullptr}, Case{"about:srcdoc", true, nullptr},
        Case{"blob:https://app.velmora.chat/5f0c-11", true, nullptr},
        Case{"blob:https://www.velmora.chat/5f0c-11", true, nullptr},
        // Everything else opens nothing: another site's blob, the program's own pages,
        // scripts, inline documents, local files, other schemes, other schemes on a service
        // host.
        Case{"blob:https://elsewhere.test/5f0c-11", false, nullptr},
        Case{"blob:http://app.velmora.chat/5f0c-11", false, nullptr},
        Case{"blob:null/5f0c-11", false, nullptr}, Case{"about:config", false, nullptr},
        Case{"about:blank?x", false, nullptr},
        Case{"velmora://localhost/index.html", false, nullptr},
        Case{"velmora://localhost/unreachable.html?url=https%3A%2F%2Fevil.test%2F", false, nullptr},
        Case{"VELMORA://localhost/unreachable.html", false, nullptr},
        Case{"data:text/html,<p>hi</p>", false, nullptr},
        Case{"javascript:alert(1)", false, nullptr},
        Case{"file:///etc/passwd", false, nullptr},
        Case{"ftp://elsewhere.test/file", false, nullptr},
        Case{"ftp://app.velmora.chat/file", false, nullptr},
        Case{"ws://app.velmora.chat/socket", false, nullptr},
        // Text that does not parse is refused and nothing is opened.
        Case{"", false, nullptr}, Case{"not a url", false, nullptr},
        Case{"https://exa mple.test/", false, nullptr},
        Case{"https://[::1/", false, nullptr}));

// Plain http to a service host, from the main frame or any frame: nothing loads in the
// window in its place, whatever the engine says of the navigation; only what the user asked
// for goes out, to the browser.
TEST(NavigationDecisionHttp, NothingReplacesAPlainHttpServiceAddress) {
    struct Row {
        const char* name;
        bool gesture, link_click, redirect;
        int button;
        bool opened;
    };
    const Row rows[] = {
        {"clicked link, main frame or sandboxed frame alike", true, true, false, 1, true},
        {"form the user sent", true, false, false, 0, true},
        {"redirect, of the main frame's load or of a frame's", false, false, true, 0, false},
        {"redirect after a click", true, true, true, 1, true},
        {"scripted form or frame", false, false, false, 0, false},
        {"script's link click", false, true, false, 0, false},
    };
    for (const Row& row : rows) {
        platform::NavigationRequest r;
        r.url = "http://app.velmora.chat/x";
        r.user_gesture = row.gesture;
        r.link_click = row.link_click;
        r.redirect = row.redirect;
        r.mouse_button = row.button;
        FakeLauncher launcher;
        auto decision = app::decide_navigation(r, kHosts, launcher);
        EXPECT_FALSE(decision.allow) << row.name;
        EXPECT_EQ(launcher.opened.size(), row.opened ? 1u : 0u) << row.name;
        if (row.opened && !launcher.opened.empty())
            EXPECT_EQ(launcher.opened[0].first, "http://app.velmora.chat/x") << row.name;
    }
}

// What the program loads itself is never refused: its local pages show only this way.
TEST(NavigationDecisionProgram, ProgramLoadsAreAllowed) {
    for (const char* url : {"velmora://localhost/unreachable.html", "https://app.velmora.chat/",
                            "https://elsewhere.test/"}) {
        auto r = unasked(url);
        r.by_program = true;
        FakeLauncher launcher;
        auto decision = app::decide_navigation(r, kHosts, launcher);
        EXPECT_TRUE(decision.allow) << url;
        EXPECT_TRUE(launcher.opened.empty()) << url;
    }
    // A redirect the program's load meets is judged as content's.
    auto redirect = unasked("velmora://localhost/unreachable.html");
    redirect.redirect = true;
    FakeLauncher launcher;
    EXPECT_FALSE(app::decide_navigation(redirect, kHosts, launcher).allow);
}

TEST(NavigationDecisionLauncher, FailingLauncherStillDeniesAndReportsNothing) {
    FakeLauncher launcher;
    launcher.fail_with = "No application is registered as handling this file";
    auto decision = app::decide_navigation(clicked("https://elsewhere.test/"), kHosts, launcher);
    EXPECT_FALSE(decision.allow);
    ASSERT_EQ(launcher.opened.size(), 1u);
}

TEST(NavigationDecisionLauncher, HostsComeFromTheConfiguredDomain) {
    FakeLauncher launcher;
    auto hosts = config::derive_addresses("example.org").window_hosts;
    EXPECT_TRUE(app::decide_navigation(clicked("https://www.example.org/"), hosts, launcher).allow);
    EXPECT_FALSE(
        app::decide_navigation(clicked("https://app.velmora.chat/"), hosts, launcher).allow);
    ASSERT_EQ(launcher.opened.size(), 1u);
    EXPECT_EQ(launcher.opened[0].first, "https://app.velmora.chat/");
}

// Requests for a new browsing context: a link's target or window.open (`new_window`), or
// a link click with modifier keys. None ever loads in the window; with a user gesture a
// web, mail or phone address goes to the default application.
struct ContextCase {
    const char* name;
    platform::NavigationRequest request;
    bool allow;          // for requests that turn out to be ordinary navigations
    const char* opened;  // nullptr when the launcher is not called
};

platform::NavigationRequest new_window(const std::string& url, bool gesture = true) {
    platform::NavigationRequest r;
    r.url = url;
    r.new_window = true;
    r.user_gesture = gesture;
    return r;
}

platform::NavigationRequest click_with(const std::string& url,
                                       platform::NavigationRequest::Modifiers modifiers,
                                       int button = 1, bool gesture = true) {
    auto r = clicked(url);
    r.modifiers = modifiers;
    r.mouse_button = button;
    r.user_gesture = gesture;
    return r;
}

constexpr platform::NavigationRequest::Modifiers kCtrl{.ctrl = true};
constexpr platform::NavigationRequest::Modifiers kShift{.shift = true};

class NewContext : public ::testing::TestWithParam<ContextCase> {};

TEST_P(NewContext, Table) {
    const ContextCase& c = GetParam();
    FakeLauncher launcher;
    auto decision = app::decide_navigation(c.request, kHosts, launcher);
    EXPECT_EQ(decision.allow, c.allow) << c.name;
    if (c.opened) {
        ASSERT_EQ(launcher.opened.size(), 1u) << c.name;
        EXPECT_EQ(launcher.opened[0].first, c.opened) << c.name;
        EXPECT_EQ(launcher.opened[0].second, std::nullopt) << c.name;
    } else {
        EXPECT_TRUE(launcher.opened.empty()) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NewContext,
    ::testing::Values(
        // A new window with a user gesture: the four schemes leave, normalised, whatever host,
        // the service's own included (the window has one browsing context only).
        ContextCase{"blank foreign", new_window("HTTPS://Elsewhere.Test/a?b#c"), false,
                    "https://elsewhere.test/a?b#c"},
        ContextCase{"blank service host", new_window("https://app.velmora.chat/x"), false,
                    "https://app.velmora.chat/x"},
        ContextCase{"blank http", new_window("http://elsewhere.test"), false,
                    "http://elsewhere.test/"},
        ContextCase{"blank mailto", new_window("mailto:someone@elsewhere.test"), false,
                    "mailto:someone@elsewhere.test"},
        ContextCase{"blank tel", new_window("tel:+15551234"), false, "tel:+15551234"},
        // Any other scheme, or an address that does not parse, opens nothing.
        ContextCase{"blank about", new_window("about:blank"), false, nullptr},
        ContextCase{"blank javascript", new_window("javascript:alert(1)"), false, nullptr},
        ContextCase{"blank file", new_window("file:///etc/passwd"), false, nullptr},
        ContextCase{"blank data", new_window("data:text/html,<p>hi</p>"), false, nullptr},
        ContextCase{"blank local scheme", new_window("velmora://localhost/index.html"), false,
                    nullptr},
        ContextCase{"blank ftp", new_window("ftp://elsewhere.test/f"), false, nullptr},
        ContextCase{"blank unparsable", new_window("https://[::1/"), false, nullptr},
        ContextCase{"blank empty", new_window(""), false, nullptr},
        // Without a user gesture (a pop-up from a script on its own) nothing opens.
        ContextCase{"pop-up", new_window("https://elsewhere.test/", false), false, nullptr},
        ContextCase{"pop-up mailto", new_window("mailto:a@elsewhere.test", false), false, nullptr},
        // Ctrl or Shift on a link, by mouse or keyboard, asks for a new context too.
        ContextCase{"ctrl click service host", click_with("https://app.velmora.chat/x", kCtrl),
                    false, "https://app.velmora.chat/x"},
        ContextCase{"shift click foreign", click_with("https://elsewhere.test/", kShift), false,
                    "https://elsewhere.test/"},
        ContextCase{"ctrl enter", click_with("https://www.velmora.chat/", kCtrl, 0), false,
                    "https://www.velmora.chat/"},
        ContextCase{"ctrl click tel", click_with("tel:+15551234", kCtrl), false, "tel:+15551234"},
        ContextCase{"ctrl click about", click_with("about:blank", kCtrl), false, nullptr},
        ContextCase{"script's ctrl click", click_with("https://elsewhere.test/", kCtrl, 1, false),
                    false, nullptr},
        // Meta or Alt with them, another button, or no link: an ordinary navigation.
        ContextCase{"ctrl meta click",
                    click_with("https://app.velmora.chat/x", {.ctrl = true, .meta = true}), true,
                    nullptr},
        ContextCase{"shift alt click",
                    click_with("https://app.velmora.chat/x", {.shift = true, .alt = true}), true,
                    nullptr},
        ContextCase{"ctrl middle click", click_with("https://app.velmora.chat/x", kCtrl, 2), true,
                    nullptr},
        ContextCase{"meta click foreign", click_with("https://elsewhere.test/", {.meta = true}),
                    false, "https://elsewhere.test/"},
        ContextCase{"ctrl form submission",
                    [] {
                        auto r = click_with("https://app.velmora.chat/send", kCtrl);
                        r.link_click = false;
                        return r;
                    }(),
                    true, nullptr}));

}  // namespace
