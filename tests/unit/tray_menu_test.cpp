/*
 * Drives the tray icon and its menu on a fake platform, with the autostart entry written into a
 * temporary home. A test builds a TrayHarness, creates the tray and calls its callbacks
 * on_menu_item and on_event by hand, as a desktop would. A login click is carried out on a worker
 * and its result posted back as main-thread work, so tests pump that work through wait_for_marks
 * before they look at the mark or the entry. BusyWorkers occupies the pool to show what happens
 * while no worker is free. The Setup tests run app::setup on the same harness.
 */
#include "app/tray_menu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/setup.h"
#include "config/app_config.h"
#include "fake_platform.h"
#include "framework/app.h"
#include "services/autostart/autostart_service.h"
#include "temp_home.h"

using namespace velmora;
using services::autostart::AutostartService;
using velmora::testing::FakePlatform;
using velmora::testing::FakeTray;
using velmora::testing::FakeWindow;
using velmora::testing::TempHome;

namespace {

// An application with the autostart service pointed at a stand-in executable in the
// temporary home.
struct TrayHarness {
    // Declared first so that it is destroyed last: the directory is still there while app is torn
    // down.
    TempHome home;
    // Borrowed: app owns the platform, so this is valid only as long as app lives.
    FakePlatform* platform = nullptr;
    std::unique_ptr<framework::App> app;
    AutostartService* autostart = nullptr;

    TrayHarness() {
        auto p = std::make_unique<FakePlatform>();
        platform = p.get();
        framework::AppBuilder builder(std::move(p));
        builder.service(std::make_unique<AutostartService>(std::vector<std::string>{"--hidden"}));
        app = std::move(builder.build(config::build_app_config(), 0, nullptr).value());
        autostart = app->service<AutostartService>("autostart");
        // Changes the program path alone and hands the settings back, so the other values stay as
        // the service had them. The empty file makes the path exist.
        auto settings = autostart->settings();
        settings.program_path = home.root + "/velmora";
        TempHome::write(settings.program_path, "");
        autostart->configure(settings);
    }
    // Creates a tray on each call and returns the newest, so a test that follows one tray keeps
    // the reference. The check is an EXPECT because ASSERT works only in functions that return
    // void.
    FakeTray& tray() {
        EXPECT_TRUE(app::create_tray(*app).ok());
        return *platform->last_tray;
    }
    // Runs main-thread work until the tray has been given `count` marks in all (workers post
    // them); false when they do not come within a generous bound.
    bool wait_for_marks(size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            // Drained before the count is read, since a mark reaches the tray only when its posted
            // work runs here. More marks than asked for also count as success, so tests that care
            // about the exact sequence compare login_marks().
            platform->drain();
            if (platform->last_tray->marks.size() >= count) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    std::vector<bool> login_marks() const {
        std::vector<bool> out;
        for (const auto& [id, value] : platform->last_tray->marks) {
            if (id == "login") out.push_back(value);
        }
        return out;
    }
    std::shared_ptr<FakeWindow> main_window() {
        platform::WindowOptions o;
        o.label = "main";
        app->create_window(o);
        return platform->windows.back();
    }
};

// Holds every worker of a pool busy until released; at the end of its scope it releases them
// and stops the pool, so no held task outlives the test.
struct BusyWorkers {
    // Must outlive this object, whose destructor shuts it down; the tests therefore declare the
    // harness first.
    framework::WorkerPool& pool;
    std::mutex mutex;
    std::condition_variable cv;
    bool released = false;
    int busy = 0;
    // Has to equal the pool's size. With 1 a worker would stay free; with 3 the third task could
    // not start while two wait, and all_busy() would time out.
    static constexpr int kWorkers = 2;  // the application's pool

    explicit BusyWorkers(framework::WorkerPool& p) : pool(p) {
        for (int i = 0; i < kWorkers; ++i) {
            pool.submit([this] {
                std::unique_lock lock(mutex);
                ++busy;
                cv.notify_all();
                // Waiting gives up the mutex, so the second worker can count itself too. The
                // predicate also covers a release that came before the wait.
                cv.wait(lock, [this] { return released; });
            });
        }
    }
    bool all_busy() {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(20), [this] { return busy == kWorkers; });
    }
    void release() {
        {
            // Set under the mutex so that a worker between testing the flag and going to sleep
            // cannot miss the wake-up.
            std::lock_guard lock(mutex);
            released = true;
        }
        cv.notify_all();
    }
    ~BusyWorkers() {
        // Comes before the shutdown, because a held task cannot end without it. Releasing again
        // after the test already did changes nothing.
        release();
        pool.shutdown();
    }
};

}  // namespace

TEST(TrayMenu, BuildsTheIconAndMenu) {
    TrayHarness h;
    FakeTray& tray = h.tray();
    const auto& o = tray.options;
    EXPECT_EQ(o.id, "tray");
    EXPECT_EQ(o.tooltip, "Velmora");
    EXPECT_FALSE(o.menu_on_left_click);
    const auto& icon = h.app->context<config::AppConfig>().window_icon;
    EXPECT_EQ(o.icon.width, 32u);
    EXPECT_EQ(o.icon.height, 32u);
    EXPECT_EQ(o.icon.rgba, icon.rgba);

    using K = platform::MenuItem::Kind;
    struct Expect {
        const char* id;
        K kind;
        const char* label;
    };
    for (const Expect& e :
         {Expect{"open", K::normal, "Open Velmora"}, Expect{"login", K::check, "Start at login"},
          Expect{"quit", K::normal, "Quit"}}) {
        const platform::MenuItem* item = tray.item(e.id);
        ASSERT_NE(item, nullptr) << e.id;
        EXPECT_EQ(item->kind, e.kind) << e.id;
        EXPECT_EQ(item->label, e.label) << e.id;
        EXPECT_TRUE(item->enabled) << e.id;
    }
    // Open comes first; Quit comes last, set apart by a separator; other entries go between.
    const auto ids = tray.item_ids();
    // Guards the index below: with a single id, size() - 2 would wrap round to a huge number. A
    // separator is listed as "-".
    ASSERT_GE(ids.size(), 3u);
    EXPECT_EQ(ids.front(), "open");
    EXPECT_EQ(ids[ids.size() - 2], "-");
    EXPECT_EQ(ids.back(), "quit");
}

TEST(TrayMenu, InitialMarkIsTheRegistration) {
    for (bool registered : {false, true}) {
        TrayHarness h;
        if (registered) {
            // Registered before the tray exists, because the initial mark is read while the tray
            // is created.
            ASSERT_TRUE(h.autostart->enable().ok());
        }
        const platform::MenuItem* login = h.tray().item("login");
        ASSERT_NE(login, nullptr);
        EXPECT_EQ(login->checked, registered);
    }
    // A query that fails (a directory cannot be read as the entry's parent) starts unchecked.
    TrayHarness h;
    std::string file = h.home.root + "/not-a-dir";
    TempHome::write(file, "");
    h.home.set("XDG_CONFIG_HOME", file);
    const platform::MenuItem* login = h.tray().item("login");
    ASSERT_NE(login, nullptr);
    EXPECT_FALSE(login->checked);
}

TEST(TrayMenu, LoginTogglesTheRegistrationAndTheMark) {
    TrayHarness h;
    FakeTray& tray = h.tray();
    // The marks counted by wait_for_marks add up over the tray's life, hence 1, 2, 3 and 4 for the
    // four clicks. The mark the tray starts with belongs to its options and is not counted.
    tray.options.on_menu_item("login");
    ASSERT_TRUE(h.wait_for_marks(1));
    EXPECT_TRUE(TempHome::exists(h.home.autostart_entry()));
    EXPECT_TRUE(tray.checked["login"]);
    tray.options.on_menu_item("login");
    ASSERT_TRUE(h.wait_for_marks(2));
    EXPECT_FALSE(TempHome::exists(h.home.autostart_entry()));
    EXPECT_FALSE(tray.checked["login"]);

    // Removed behind the program's back: the toggle reads the real state and enables.
    tray.options.on_menu_item("login");
    ASSERT_TRUE(h.wait_for_marks(3));
    std::filesystem::remove(h.home.autostart_entry());
    // The mark still shows on while the entry is gone. Flipping the mark would switch it off;
    // reading the file switches it on again.
    tray.options.on_menu_item("login");
    ASSERT_TRUE(h.wait_for_marks(4));
    EXPECT_TRUE(TempHome::exists(h.home.autostart_entry()));
    EXPECT_TRUE(tray.checked["login"]);
}

TEST(TrayMenu, FailedToggleLeavesTheMarkOnTheRealState) {
    {
        // Enable fails: the config directory is a file.
        TrayHarness h;
        FakeTray& tray = h.tray();
        TempHome::write(h.home.root + "/config-file", "");
        h.home.set("XDG_CONFIG_HOME", h.home.root + "/config-file");
        tray.options.on_menu_item("login");
        // A failed write posts a mark as well, so there is one to wait for.
        ASSERT_TRUE(h.wait_for_marks(1));
        EXPECT_FALSE(tray.checked["login"]);
    }
    {
        // Disable fails: the entry is a directory, which unlink refuses.
        TrayHarness h;
        // Made before the tray, so the query finds something at the entry's path and the mark
        // starts on; the ASSERT below confirms that starting point.
        std::filesystem::create_directories(h.home.autostart_entry());
        FakeTray& tray = h.tray();
        ASSERT_TRUE(tray.checked["login"]);
        tray.options.on_menu_item("login");
        ASSERT_TRUE(h.wait_for_marks(1));
        EXPECT_TRUE(tray.checked["login"]);
        EXPECT_TRUE(TempHome::exists(h.home.autostart_entry()));
    }
}

TEST(TrayMenu, TheLoginWriteRunsOffTheMainThreadAndTheMarkFollowsItsResult) {
    TrayHarness h;
    FakeTray& tray = h.tray();
    // Both workers are held busy: the click must return without having written anything.
    BusyWorkers busy(h.app->workers());
    ASSERT_TRUE(busy.all_busy());
    tray.options.on_menu_item("login");
    // Runs whatever the click may have posted, so the checks below do not pass merely because work
    // was still waiting.
    h.platform->drain();
    EXPECT_FALSE(TempHome::exists(h.home.autostart_entry()));
    EXPECT_FALSE(tray.checked["login"]);
    EXPECT_TRUE(tray.marks.empty());
    busy.release();
    ASSERT_TRUE(h.wait_for_marks(1));
    EXPECT_TRUE(TempHome::exists(h.home.autostart_entry()));
    EXPECT_TRUE(tray.checked["login"]);
}

TEST(TrayMenu, QuickTogglesEachFlipTheStateTheLastOneLeft) {
    // Clicks faster than the writes: each is made in turn, and the last mark is the file's.
    for (int clicks : {2, 3, 6}) {
        TrayHarness h;
        FakeTray& tray = h.tray();
        // Nothing is drained between the clicks, so none of them sees the mark left by the one
        // before.
        for (int i = 0; i < clicks; ++i) tray.options.on_menu_item("login");
        ASSERT_TRUE(h.wait_for_marks(clicks)) << clicks;
        std::vector<bool> expected;
        // Starting from off, click 0 enables, click 1 disables and so on: 3 clicks give true,
        // false, true and leave the entry in place.
        for (int i = 0; i < clicks; ++i) expected.push_back(i % 2 == 0);
        EXPECT_EQ(h.login_marks(), expected) << clicks;
        const bool registered = clicks % 2 == 1;
        EXPECT_EQ(TempHome::exists(h.home.autostart_entry()), registered) << clicks;
        EXPECT_EQ(tray.checked["login"], registered) << clicks;
    }
}

TEST(TrayMenu, AChangeNotMadeByExitIsMadeThenAndTheGoneTrayIsLeftAlone) {
    TrayHarness h;
    FakeTray& tray = h.tray();
    {
        BusyWorkers busy(h.app->workers());
        ASSERT_TRUE(busy.all_busy());
        tray.options.on_menu_item("login");
        // The clean-up cannot leave the pending change to the pool: the next check runs while both
        // workers are still held.
        h.app->resources().release_all();  // the exit clean-up, while no worker is free
        EXPECT_TRUE(TempHome::exists(h.home.autostart_entry()));
    }
    h.platform->drain();  // the mark posted at exit finds no tray (a use after free otherwise)
    // If the click's queued task toggled a second time once the workers were let go, the entry
    // would be gone.
    EXPECT_TRUE(TempHome::exists(h.home.autostart_entry()));
}

TEST(TrayMenu, OpenAndQuit) {
    TrayHarness h;
    auto window = h.main_window();
    // Hidden and minimised, so that opening needs all three of its steps.
    window->visible = false;
    window->minimized = true;
    FakeTray& tray = h.tray();

    tray.options.on_menu_item("unknown");
    EXPECT_TRUE(window->calls.empty());
    EXPECT_FALSE(h.platform->quit_called);

    tray.options.on_menu_item("open");
    EXPECT_EQ(window->calls, (std::vector<std::string>{"unminimize", "show", "set_focus"}));
    EXPECT_TRUE(window->visible);

    // A value other than 0 beforehand proves that quitting sets the code.
    h.platform->exit_code = 7;
    tray.options.on_menu_item("quit");
    EXPECT_TRUE(h.platform->quit_called);
    EXPECT_EQ(h.platform->exit_code, 0);
}

TEST(TrayMenu, OnlyALeftReleaseBringsTheWindowForward) {
    using E = platform::TrayEvent;
    struct Case {
        E event;
        bool forward;
    };
    // Each later case changes one thing about the first: the state, the button or the kind.
    std::vector<Case> cases{
        {{E::Kind::click, E::Button::left, E::State::released, {}}, true},
        {{E::Kind::click, E::Button::left, E::State::pressed, {}}, false},
        {{E::Kind::click, E::Button::right, E::State::released, {}}, false},
        {{E::Kind::click, E::Button::middle, E::State::released, {}}, false},
        {{E::Kind::double_click, E::Button::left, E::State::released, {}}, false},
        {{E::Kind::enter, E::Button::left, E::State::released, {}}, false},
        {{E::Kind::move, E::Button::left, E::State::released, {}}, false},
        {{E::Kind::leave, E::Button::left, E::State::released, {}}, false},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        TrayHarness h;
        auto window = h.main_window();
        window->visible = false;
        h.tray().options.on_event(cases[i].event);
        EXPECT_EQ(window->visible, cases[i].forward) << "case " << i;
    }
}

TEST(TrayMenu, ActivateCarriesTheHostsTokenToTheFocusStep) {
    using E = platform::TrayEvent;
    TrayHarness h;
    auto window = h.main_window();
    window->visible = false;
    E with_token{E::Kind::click, E::Button::left, E::State::released, "sway-token-9"};
    h.tray().options.on_event(with_token);
    // h.tray() makes a second tray here, but both act on the same window. One token against two
    // set_focus calls shows that the first token is not used again.
    h.tray().options.on_event({E::Kind::click, E::Button::left, E::State::released, {}});
    EXPECT_TRUE(window->visible);
    // The second click came without a token and focuses as the desktop allows.
    EXPECT_EQ(window->activation_tokens, std::vector<std::string>{"sway-token-9"});
    EXPECT_EQ(std::count(window->calls.begin(), window->calls.end(), "set_focus"), 2);
}

TEST(TrayMenu, CreationFailureIsReported) {
    TrayHarness h;
    h.platform->fail_tray = "no status area";
    auto status = app::create_tray(*h.app);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), "no status area");
}

TEST(Setup, FirstLaunchDefaultRunsOnAWorkerAndTheMarkFollows) {
    TrayHarness h;
    // The home has no marker yet, so this counts as a first launch: the login entry is enabled by
    // default and the marker records it.
    ASSERT_TRUE(app::setup(*h.app).ok());
    ASSERT_NE(h.platform->last_tray, nullptr);
    ASSERT_TRUE(h.wait_for_marks(1));
    EXPECT_TRUE(h.platform->last_tray->checked["login"]);
    EXPECT_TRUE(TempHome::exists(h.home.autostart_entry()));
    EXPECT_EQ(TempHome::read(h.home.marker()), "1");
}

TEST(Setup, AClickBeforeTheFirstLaunchDefaultIsMadeAfterIt) {
    TrayHarness h;
    ASSERT_TRUE(app::setup(*h.app).ok());
    // Clicked without waiting after setup, so the default may still be pending. The default gives
    // true, the click then flips it to false, and the marker keeps its "1".
    h.platform->last_tray->options.on_menu_item("login");
    ASSERT_TRUE(h.wait_for_marks(2));
    EXPECT_EQ(h.login_marks(), (std::vector<bool>{true, false}));
    EXPECT_FALSE(TempHome::exists(h.home.autostart_entry()));
    EXPECT_FALSE(h.platform->last_tray->checked["login"]);
    EXPECT_EQ(TempHome::read(h.home.marker()), "1");
}

TEST(Setup, OneUserSettingsObjectOpensTheWindowAtItsZoomAndKeepsTheKeysChanges) {
    TrayHarness h;
    const std::string dir = h.home.data + "/" + h.app->context<config::AppConfig>().identifier;
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/.settings.json";
    // Written before setup, which opens the window at the stored zoom.
    TempHome::write(path, "{\"zoom\": 1.5}");
    ASSERT_TRUE(app::setup(*h.app).ok());
    auto window = h.app->windows().find("main");
    ASSERT_TRUE(window);
    auto& fake = static_cast<FakeWindow&>(*window);
    EXPECT_DOUBLE_EQ(fake.view.zoom_level, 1.5);
    {
        BusyWorkers busy(h.app->workers());
        ASSERT_TRUE(busy.all_busy());
        // The key is expected to be taken and to raise the zoom by 0.2, from 1.5 to 1.7.
        EXPECT_TRUE(fake.options.on_key({"plus", true}));
        EXPECT_DOUBLE_EQ(fake.view.zoom_level, 1.7);
        // The write waits for a worker; the exit clean-up makes it.
        h.app->resources().release_all();
        EXPECT_EQ(TempHome::read(path), "{\"zoom\":1.7}\n");
    }
}
