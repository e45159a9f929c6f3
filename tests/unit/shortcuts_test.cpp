/*
 * Checks keyboard shortcuts at three levels: which action a key press gives, how the zoom levels
 * step, and what the handler from main_window_keys does to a window of the fake platform. The
 * first two call plain functions. The others build a KeysHarness, press keys by calling its
 * handler and read the outcome from the fake window, the settings and the platform. The last test
 * adds a second thread, so it reads the platform's queue under its mutex.
 */
#include "app/shortcuts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <atomic>
#include <thread>

#include "app/lifecycle.h"
#include "app/user_settings.h"
#include "config/app_config.h"
#include "fake_platform.h"
#include "framework/app.h"
#include "temp_home.h"

using namespace velmora;
using app::Shortcut;
using platform::KeyInput;
using velmora::testing::FakePlatform;
using velmora::testing::TempHome;

namespace {

struct KeyCase {
    // Filled by position: key name, ctrl, shift, alt. {"w", true, false, true} is Ctrl+Alt+W;
    // modifiers left out keep their defaults.
    KeyInput key;
    std::optional<Shortcut> shortcut;
};

TEST(Shortcuts, KeysMapToTheirActions) {
    const KeyCase cases[] = {
        {{"plus", true}, Shortcut::zoom_in},
        {{"plus", true, true}, Shortcut::zoom_in},  // Shift+= on a US layout
        {{"equal", true}, Shortcut::zoom_in},
        {{"KP_Add", true}, Shortcut::zoom_in},
        {{"wheel-up", true}, Shortcut::zoom_in},
        {{"minus", true}, Shortcut::zoom_out},
        {{"KP_Subtract", true}, Shortcut::zoom_out},
        {{"wheel-down", true}, Shortcut::zoom_out},
        {{"0", true}, Shortcut::zoom_reset},
        {{"KP_0", true}, Shortcut::zoom_reset},
        {{"w", true}, Shortcut::hide_window},
        {{"r", true}, Shortcut::reload},
        {{"F5"}, Shortcut::reload},
        {{"F11"}, Shortcut::toggle_fullscreen},
        // Left to the page: plain typing, other modifiers, other keys.
        {{"w"}, std::nullopt},
        {{"plus"}, std::nullopt},
        {{"0"}, std::nullopt},
        {{"r", true, true}, std::nullopt},
        {{"w", true, false, true}, std::nullopt},
        {{"F5", false, true}, std::nullopt},
        {{"F11", false, false, true}, std::nullopt},
        {{"c", true}, std::nullopt},
        {{"q", true}, Shortcut::quit},
        {{"q", true, true}, std::nullopt},
        {{"q", true, false, true}, std::nullopt},
        {{"q"}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app::shortcut_for(c.key), c.shortcut)
            << c.key.key << " ctrl=" << c.key.ctrl << " shift=" << c.key.shift
            << " alt=" << c.key.alt;
    }
}

// Levels run from 0.3 to 3.0, and a step past either end returns the end itself.
TEST(Shortcuts, ZoomStepsThroughTheLevelsAndStopsAtTheEnds) {
    EXPECT_DOUBLE_EQ(app::zoom_in(1.0), 1.1);
    EXPECT_DOUBLE_EQ(app::zoom_in(app::zoom_in(1.0)), 1.2);
    EXPECT_DOUBLE_EQ(app::zoom_out(1.0), 0.9);
    EXPECT_DOUBLE_EQ(app::zoom_in(3.0), 3.0);
    EXPECT_DOUBLE_EQ(app::zoom_out(0.3), 0.3);
    // Off the steps (another program's level, a rounding): the next step on that side.
    EXPECT_DOUBLE_EQ(app::zoom_in(1.15), 1.2);
    EXPECT_DOUBLE_EQ(app::zoom_out(1.15), 1.1);
    // A value this close to 1.1 counts as 1.1, so the step goes on to 1.2. Taken literally, the
    // next level would be 1.1 and the key would seem dead.
    EXPECT_DOUBLE_EQ(app::zoom_in(1.0999999), 1.2);
    // Out-of-range levels fall back to 1.0; they are not clamped to the nearer end, so 9.0 does
    // not become 3.0.
    EXPECT_DOUBLE_EQ(app::valid_zoom(9.0), 1.0);
    EXPECT_DOUBLE_EQ(app::valid_zoom(0.0), 1.0);
    EXPECT_DOUBLE_EQ(app::valid_zoom(1.5), 1.5);
}

// Members are destroyed in reverse order: the key handler goes before the app it was made from,
// and the temporary home goes last.
struct KeysHarness {
    TempHome home;
    FakePlatform* platform = nullptr;
    std::unique_ptr<framework::App> app;
    std::shared_ptr<velmora::testing::FakeWindow> window;
    std::shared_ptr<app::UserSettings> settings;
    platform::KeyHandler keys;

    KeysHarness() {
        auto p = std::make_unique<FakePlatform>();
        // Taken before the move, which leaves p null. The builder gets ownership; this pointer
        // only observes.
        platform = p.get();
        framework::AppBuilder builder(std::move(p));
        app = std::move(builder.build(config::build_app_config(), 0, nullptr).value());
        platform::WindowOptions o;
        o.label = app::kMainWindowLabel;
        o.url = "https://app.velmora.chat/";
        app->create_window(o);
        window = platform->windows.back();
        settings = std::make_shared<app::UserSettings>(home.root + "/settings.json");
        keys = app::main_window_keys(*app, settings);
    }
};

// The handler returns true for a key it acted on and false for one it leaves to the page.
TEST(Shortcuts, KeysActOnTheMainWindow) {
    KeysHarness h;
    auto& view = h.window->view;
    EXPECT_TRUE(h.keys({"plus", true}));
    EXPECT_TRUE(h.keys({"plus", true}));
    EXPECT_DOUBLE_EQ(view.zoom_level, 1.2);
    EXPECT_DOUBLE_EQ(h.settings->zoom(), 1.2);
    EXPECT_TRUE(h.keys({"minus", true}));
    EXPECT_DOUBLE_EQ(view.zoom_level, 1.1);
    EXPECT_TRUE(h.keys({"0", true}));
    EXPECT_DOUBLE_EQ(view.zoom_level, 1.0);

    // The service's page is reloaded; anything else goes back to the start URL.
    EXPECT_TRUE(h.keys({"r", true}));
    EXPECT_TRUE(h.keys({"F5"}));
    EXPECT_EQ(view.reloads, 2);
    view.url = "velmora://localhost/unreachable.html";
    EXPECT_TRUE(h.keys({"F5"}));
    // An unchanged count shows that F5 loaded a URL here instead of reloading the page.
    EXPECT_EQ(view.reloads, 2);
    ASSERT_FALSE(view.loads.empty());
    EXPECT_EQ(view.loads.back(), "https://app.velmora.chat/");
    // The right host over http is still not the service's page, so the count stays at 2.
    view.url = "http://app.velmora.chat/";
    EXPECT_TRUE(h.keys({"r", true}));
    EXPECT_EQ(view.reloads, 2);

    EXPECT_TRUE(h.keys({"F11"}));
    EXPECT_TRUE(h.window->is_fullscreen());
    EXPECT_TRUE(h.keys({"F11"}));
    EXPECT_FALSE(h.window->is_fullscreen());

    EXPECT_TRUE(h.keys({"w", true}));
    EXPECT_FALSE(h.window->is_visible());

    EXPECT_FALSE(h.keys({"a", true}));
    EXPECT_FALSE(h.keys({"F11", false, false, true}));
}

TEST(Shortcuts, CtrlQEndsTheProgramSoThatALaunchAtTheSameMomentIsNotTaken) {
    // A later launch's handoff is waiting for the main loop when the key comes: the loop
    // takes the key first, then the handoff, in one turn.
    KeysHarness h;
    // A non-zero start value, so the 0 checked below must have been set by the key.
    h.platform->exit_code = 7;
    // Starts true, so the final false can only come from take_handoff.
    std::atomic<bool> taken{true};
    std::thread listener([&] { taken = app::take_handoff(*h.app, "token"); });
    for (;;) {
        {
            // The listener thread fills the queue under this mutex. The inner block releases it
            // before yielding, or the thread could be kept from adding its task.
            std::lock_guard lock(h.platform->mutex);
            if (!h.platform->queue.empty()) break;
        }
        std::this_thread::yield();
    }
    EXPECT_TRUE(h.keys({"q", true}));
    EXPECT_TRUE(h.app->exit_requested());
    EXPECT_TRUE(h.platform->quit_called);
    EXPECT_EQ(h.platform->exit_code, 0);
    // Hidden by hand, so a handoff that showed the window would be noticed below.
    h.window->visible = false;
    // Runs the queued handoff after the quit. It comes before join because the listener thread is
    // waiting for this answer.
    h.platform->drain();
    listener.join();
    // Not acknowledged: the launcher claims once this instance is gone.
    EXPECT_FALSE(taken);
    EXPECT_FALSE(h.window->visible);
    EXPECT_TRUE(h.window->activation_tokens.empty());
}

}  // namespace
