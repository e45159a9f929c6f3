#include <gtest/gtest.h>

#include <thread>

#include "app/hidden_start.h"
#include "app/lifecycle.h"
#include "app/main_window.h"
#include "fake_platform.h"
#include "framework/app.h"

using namespace velmora;
using velmora::testing::FakePlatform;
using velmora::testing::FakeWindow;

namespace {

struct Harness {
    FakePlatform* platform = nullptr;
    std::unique_ptr<framework::App> app;
    Harness() {
        auto p = std::make_unique<FakePlatform>();
        platform = p.get();
        framework::AppBuilder builder(std::move(p));
        app = std::move(builder.build(std::make_shared<framework::AppContext>(), 0, nullptr).value());
    }
    std::shared_ptr<FakeWindow> window(const std::string& label = "main") {
        platform::WindowOptions o;
        o.label = label;
        o.visible = false;
        app->create_window(o);
        return platform->windows.back();
    }
};

}  // namespace

TEST(HiddenStart, OnlyTheExactArgumentCounts) {
    struct Case { std::vector<std::string> args; bool hidden; };
    std::vector<Case> cases{
        {{"/usr/bin/velmora"}, false},
        {{"/usr/bin/velmora", "--hidden"}, true},
        {{"/usr/bin/velmora", "--verbose", "--hidden", "x"}, true},
        {{"/usr/bin/velmora", "--Hidden"}, false},
        {{"/usr/bin/velmora", "-hidden"}, false},
        {{"/usr/bin/velmora", "--hidden=1"}, false},
        {{"/usr/bin/velmora", " --hidden"}, false},
        {{"/usr/bin/velmora", "\xff\xfe", "--hidden"}, true},
        {{"--hidden"}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(app::is_hidden_start(c.args), c.hidden) << c.args.back();
}

TEST(Lifecycle, CloseRequestIsPreventedAndHides) {
    Harness h;
    auto w = h.window();
    w->visible = true;
    app::attach_close_to_hide(*w);
    auto event = w->fire({platform::WindowEventKind::close_requested});
    EXPECT_TRUE(event.prevent_close);
    EXPECT_FALSE(w->visible);
    // Other events pass untouched.
    auto moved = w->fire({platform::WindowEventKind::moved});
    EXPECT_FALSE(moved.prevent_close);
    EXPECT_EQ(w->calls, (std::vector<std::string>{"hide"}));
}

TEST(Lifecycle, BringForwardUnminimizesShowsFocusesInOrder) {
    Harness h;
    auto w = h.window();
    w->minimized = true;
    app::bring_main_window_forward(*h.app);
    EXPECT_EQ(w->calls, (std::vector<std::string>{"unminimize", "show", "set_focus"}));
    EXPECT_TRUE(w->visible);
    EXPECT_TRUE(w->focused);
}

TEST(Lifecycle, BringForwardFromAnotherThreadRunsOnTheMainLoopInOrder) {
    Harness h;
    auto w = h.window();
    std::thread([&] { app::bring_main_window_forward(*h.app); }).join();
    EXPECT_TRUE(w->calls.empty());  // nothing touched the window off the main thread
    h.platform->drain();
    EXPECT_EQ(w->calls, (std::vector<std::string>{"unminimize", "show", "set_focus"}));
}

TEST(Lifecycle, BringForwardPassesTheActivationTokenToTheFocusStepOnly) {
    struct Case { const char* name; std::string token; bool from_worker; };
    std::vector<Case> cases{
        {"no token, main thread", "", false},
        {"token, main thread", "seat0-key-4711", false},
        {"token, worker thread", "seat0-key-4712", true},
    };
    for (const auto& c : cases) {
        Harness h;
        auto w = h.window();
        w->minimized = true;
        if (c.from_worker) {
            std::thread([&] { app::bring_main_window_forward(*h.app, c.token); }).join();
            EXPECT_TRUE(w->activation_tokens.empty()) << c.name;
            h.platform->drain();
        } else {
            app::bring_main_window_forward(*h.app, c.token);
        }
        EXPECT_EQ(w->calls, (std::vector<std::string>{"unminimize", "show", "set_focus"})) << c.name;
        std::vector<std::string> expected_tokens;
        if (!c.token.empty()) expected_tokens.push_back(c.token);
        EXPECT_EQ(w->activation_tokens, expected_tokens) << c.name;
        EXPECT_TRUE(w->focused) << c.name;
    }
}

TEST(Lifecycle, BringForwardWithoutMainWindowDoesNothing) {
    Harness h;
    auto other = h.window("other");
    app::bring_main_window_forward(*h.app);
    std::thread([&] { app::bring_main_window_forward(*h.app); }).join();
    h.platform->drain();
    EXPECT_TRUE(other->calls.empty());
}

TEST(MainWindow, CameraAndMicrophoneAreGrantedOtherCaptureIsLeftToTheEngine) {
    using velmora::platform::MediaDecision;
    using velmora::platform::MediaKind;
    EXPECT_EQ(app::decide_media(MediaKind::microphone), MediaDecision::allow);
    EXPECT_EQ(app::decide_media(MediaKind::camera), MediaDecision::allow);
    EXPECT_EQ(app::decide_media(MediaKind::other), MediaDecision::ask);
}

TEST(Lifecycle, AnExitSignalEndsTheLoopAsQuitDoesWithZero) {
    for (const char* name : {"SIGTERM", "SIGINT", "SIGHUP"}) {
        Harness h;
        h.platform->exit_code = 7;
        app::end_on_exit_signals(*h.app);
        ASSERT_TRUE(h.platform->exit_signal) << name;
        EXPECT_FALSE(h.platform->quit_called);
        h.platform->exit_signal(name);
        EXPECT_TRUE(h.platform->quit_called) << name;
        EXPECT_EQ(h.platform->exit_code, 0) << name;
    }
}
