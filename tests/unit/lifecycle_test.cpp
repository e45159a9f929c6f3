#include "app/lifecycle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/hidden_start.h"
#include "app/main_window.h"
#include "fake_platform.h"
#include "framework/app.h"

using namespace velmora;
using velmora::testing::FakePlatform;
using velmora::testing::FakeWindow;

namespace {

// An app built on a fake platform. The raw pointer is taken before ownership moves into the
// builder, so tests can still reach the queue, the windows and the exit state.
struct Harness {
    FakePlatform* platform = nullptr;
    std::unique_ptr<framework::App> app;
    Harness() {
        auto p = std::make_unique<FakePlatform>();
        platform = p.get();
        framework::AppBuilder builder(std::move(p));
        app =
            std::move(builder.build(std::make_shared<framework::AppContext>(), 0, nullptr).value());
    }
    // Windows start hidden, so a later visible state has to come from the code under test. The new
    // window is read back as the last one the platform recorded.
    std::shared_ptr<FakeWindow> window(const std::string& label = "main") {
        platform::WindowOptions o;
        o.label = label;
        o.visible = false;
        app->create_window(o);
        return platform->windows.back();
    }
};

// Waits until another thread has queued work for the main loop.
void wait_for_queued(FakePlatform& platform, size_t count = 1) {
    // Counts entries still waiting, not those ever posted, so call it before draining. It has no
    // time limit: if the work is never queued, the test hangs here.
    for (;;) {
        {
            // Held for the size check alone and released before the yield, so the posting thread
            // can get in between two looks.
            std::lock_guard lock(platform.mutex);
            if (platform.queue.size() >= count) return;
        }
        std::this_thread::yield();
    }
}

}  // namespace

TEST(HiddenStart, OnlyTheExactArgumentCounts) {
    struct Case {
        std::vector<std::string> args;
        bool hidden;
    };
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
        // A profile may be named "--hidden"; its name asks for nothing.
        {{"/usr/bin/velmora", "--profile", "--hidden"}, false},
        {{"/usr/bin/velmora", "--profile", "--hidden", "--hidden"}, true},
        {{"/usr/bin/velmora", "--hidden", "--profile", "work"}, true},
        {{"/usr/bin/velmora", "--profile=--hidden"}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(app::is_hidden_start(c.args), c.hidden) << c.args.back();
}

TEST(Lifecycle, CloseRequestIsPreventedAndHides) {
    Harness h;
    auto w = h.window();
    // Shown by hand because the harness makes windows hidden; otherwise the check after the close
    // request would hold without any hiding.
    w->visible = true;
    app::attach_close_to_hide(*w);
    auto event = w->fire({platform::WindowEventKind::close_requested});
    EXPECT_TRUE(event.prevent_close);
    EXPECT_FALSE(w->visible);
    // Other events pass untouched.
    auto moved = w->fire({platform::WindowEventKind::moved});
    EXPECT_FALSE(moved.prevent_close);
    // The record spans both events, so a single "hide" also proves that the move added no call.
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
    // Joining before the drain works because the call queues its work and returns without waiting
    // for the main loop.
    std::thread([&] { app::bring_main_window_forward(*h.app); }).join();
    EXPECT_TRUE(w->calls.empty());  // nothing touched the window off the main thread
    h.platform->drain();
    EXPECT_EQ(w->calls, (std::vector<std::string>{"unminimize", "show", "set_focus"}));
}

TEST(Lifecycle, BringForwardPassesTheActivationTokenToTheFocusStepOnly) {
    struct Case {
        const char* name;
        std::string token;
        bool from_worker;
    };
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
        EXPECT_EQ(w->calls, (std::vector<std::string>{"unminimize", "show", "set_focus"}))
            << c.name;
        // An empty token must leave no entry at all, not an empty string: "" expects an empty
        // list, "seat0-key-4711" a list of one.
        std::vector<std::string> expected_tokens;
        if (!c.token.empty()) expected_tokens.push_back(c.token);
        EXPECT_EQ(w->activation_tokens, expected_tokens) << c.name;
        EXPECT_TRUE(w->focused) << c.name;
    }
}

TEST(Lifecycle, BringForwardBeforeTheMainWindowExistsIsCarriedOutWhenItIsCreated) {
    struct Case {
        const char* name;
        std::string token;
        bool from_worker;
    };
    std::vector<Case> cases{
        {"no token, main thread", "", false},
        {"token, main thread", "seat0-key-1", false},
        {"token, worker thread", "seat0-key-2", true},
    };
    for (const auto& c : cases) {
        Harness h;
        // A window with another label must neither satisfy the request nor be raised by it.
        auto other = h.window("other");
        if (c.from_worker)
            std::thread([&] { app::bring_main_window_forward(*h.app, c.token); }).join();
        else
            app::bring_main_window_forward(*h.app, c.token);
        // For the worker case this runs the queued request while there is still no main window, so
        // it has to be remembered until one is created.
        h.platform->drain();
        EXPECT_TRUE(other->calls.empty()) << c.name;
        auto main = h.window("main");  // made hidden
        EXPECT_EQ(main->calls, (std::vector<std::string>{"unminimize", "show", "set_focus"}))
            << c.name;
        EXPECT_TRUE(main->visible) << c.name;
        std::vector<std::string> expected_tokens;
        if (!c.token.empty()) expected_tokens.push_back(c.token);
        EXPECT_EQ(main->activation_tokens, expected_tokens) << c.name;
        // Carried out once, not again for a later window of the same label.
        main->calls.clear();
        h.app->create_window([] {
            platform::WindowOptions o;
            o.label = "main";
            return o;
        }());
        EXPECT_TRUE(main->calls.empty()) << c.name;
    }
}

TEST(Lifecycle, AHandoffDuringStartUpRaisesTheWindowTheSetupHookMakesLater) {
    // The handoff listener's thread hands over before the loop runs; the main loop takes
    // the posted work before the setup hook, as GLib does.
    auto p = std::make_unique<FakePlatform>();
    FakePlatform* platform = p.get();
    std::shared_ptr<FakeWindow> made;
    framework::AppBuilder builder(std::move(p));
    builder.setup([&](framework::App& app) {
        platform::WindowOptions o;
        o.label = "main";
        o.visible = false;
        app.create_window(o);
        made = platform->windows.back();
        return ok_status();
    });
    auto app =
        std::move(builder.build(std::make_shared<framework::AppContext>(), 0, nullptr).value());
    std::atomic<bool> taken{false};
    std::thread listener([&] { taken = app::take_handoff(*app, "wl-token-9"); });
    // Without this wait the loop could start before the handoff is queued, and the setup hook
    // might make the window first, missing the order tested here.
    wait_for_queued(*platform);
    app->run({});
    listener.join();
    EXPECT_TRUE(taken);
    ASSERT_TRUE(made);
    EXPECT_TRUE(made->visible);
    EXPECT_EQ(made->activation_tokens, std::vector<std::string>{"wl-token-9"});
}

TEST(Lifecycle, AHandoffIsRefusedOnceTheProgramIsEnding) {
    // A quit asked for before the handoff, one queued ahead of it in the same loop turn,
    // and a handoff after the loop has ended: none is taken.
    Harness h;
    auto w = h.window();
    // Each result starts as the opposite of what is expected, so a call that never stores its
    // answer fails the test.
    std::atomic<bool> asked_before{true};
    h.app->exit(0);
    // Nothing drains the queue here, so the refusal has to come without the main loop's help.
    std::thread([&] { asked_before = app::take_handoff(*h.app, ""); }).join();
    EXPECT_FALSE(asked_before);

    Harness turn;
    auto w1 = turn.window();
    std::atomic<bool> in_turn{true};
    turn.platform->post([&] { turn.app->exit(0); });
    std::thread listener_in_turn([&] { in_turn = app::take_handoff(*turn.app, ""); });
    // Two entries: the quit posted above and the handoff. Waiting for one would return on the quit
    // alone, and the drain could then run before the handoff arrives.
    wait_for_queued(*turn.platform, 2);
    turn.platform->drain();  // the quit, then the handoff, as one turn of a real loop runs
    listener_in_turn.join();
    EXPECT_FALSE(in_turn);
    EXPECT_FALSE(w->visible);
    EXPECT_FALSE(w1->visible);

    Harness ended;
    auto w2 = ended.window();
    std::atomic<bool> later{true};
    std::thread listener([&] { later = app::take_handoff(*ended.app, ""); });
    wait_for_queued(*ended.platform);
    ended.app->run({});  // runs the queued handoff: not ended yet, so it is taken
    listener.join();
    EXPECT_TRUE(later);
    EXPECT_TRUE(w2->visible);
    std::atomic<bool> after{true};
    std::thread([&] { after = app::take_handoff(*ended.app, ""); }).join();  // loop has ended
    EXPECT_FALSE(after);
}

TEST(Lifecycle, AnExitSignalEndsTheLoopAsQuitDoesWithZero) {
    for (const char* name : {"SIGTERM", "SIGINT", "SIGHUP"}) {
        Harness h;
        // Starts at 7 so that the final 0 must have been set by the signal's handling.
        h.platform->exit_code = 7;
        app::end_on_exit_signals(*h.app);
        ASSERT_TRUE(h.platform->exit_signal) << name;
        EXPECT_FALSE(h.platform->quit_called);
        // Calls the registered handler directly; no signal is raised in the test process.
        h.platform->exit_signal(name);
        EXPECT_TRUE(h.platform->quit_called) << name;
        EXPECT_EQ(h.platform->exit_code, 0) << name;
    }
}
