/*
 * Tests how window states are stored, restored and kept up to date. The file tests call the
 * render, parse and replacing-write functions directly. The others build a Harness, an application
 * on a fake platform whose WindowStateService keeps its file in a TempDir; a stored state is
 * written there before the harness is built. Creating a window triggers the restore, fired events
 * change the cache, and platform->advance moves the time that delays a write. Writes then wait in
 * the harness queue until run_background, while app->run does the save at exit. The last test
 * kills a separate saving process instead.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "fake_platform.h"
#include "framework/app.h"
#include "platform/monitor_space.h"
#include "services/window_state/state_file.h"
#include "services/window_state/window_state_service.h"

using namespace velmora;
using namespace velmora::services::window_state;
using velmora::testing::FakePlatform;
using velmora::testing::FakeWindow;
namespace fs = std::filesystem;

namespace {

// Serves as input for many tests and as the exact bytes the writer must produce, with no final
// newline. The values match sample_state(), so change the two together.
const char* const kMainState = R"({
  "main": {
    "width": 900,
    "height": 700,
    "x": 100,
    "y": 50,
    "prev_x": 30,
    "prev_y": 40,
    "maximized": false,
    "visible": true,
    "decorated": true,
    "fullscreen": false
  }
})";

class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the six X characters in place, so it needs a writable buffer and not a
        // constant.
        std::string pattern = (fs::temp_directory_path() / "velmora-ws-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~TempDir() {
        // The error_code form does not throw when the removal fails; an exception leaving a
        // destructor would end the program.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

std::string read_text(const std::string& path) {
    // A missing file gives an empty string, so a comparison with expected text fails without a
    // separate check.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_text(const std::string& path, const std::string& text) {
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before the next line runs.
    std::ofstream(path, std::ios::binary) << text;
}

// An application with the window-state service alone, keeping its file in `dir`.
struct Harness {
    // platform and service are borrowed: app owns both, and they are valid as long as it lives.
    FakePlatform* platform = nullptr;
    WindowStateService* service = nullptr;
    std::unique_ptr<framework::App> app;
    std::string dir;
    explicit Harness(std::string directory) : dir(std::move(directory)) {
        auto p = std::make_unique<FakePlatform>();
        platform = p.get();
        framework::AppBuilder builder(std::move(p));
        WindowStateOptions options;
        // Both callbacks capture copies, of the directory and of the queue pointer, so they do not
        // depend on the harness itself.
        options.directory = [d = dir](framework::App&) { return std::optional<std::string>(d); };
        // Writes between events wait here until the test lets them run.
        options.background = [q = background](std::function<void()> task) {
            q->push_back(std::move(task));
        };
        auto s = std::make_unique<WindowStateService>(options);
        service = s.get();
        builder.service(std::move(s));
        app = std::move(builder.build(std::make_shared<framework::AppContext>(), 0, nullptr).value());
    }
    // Already set when the constructor body copies it, because default initialisers run first. It
    // is declared after app and so destroyed before it, but the background callback holds its own
    // pointer: a write handed over while app is torn down still finds a queue, though nothing runs
    // it.
    std::shared_ptr<std::vector<std::function<void()>>> background =
        std::make_shared<std::vector<std::function<void()>>>();
    std::string file() const { return dir + "/.window-state.json"; }
    // Runs the writes handed to the background, on a thread of their own as a worker would.
    void run_background() {
        // Takes the list out first, so a write handed over while these run is kept for the next
        // call.
        auto tasks = std::exchange(*background, {});
        std::thread worker([&] {
            for (auto& task : tasks) task();
        });
        // Joined before returning, so a test can read the file straight away.
        worker.join();
    }
    // Created hidden with the main window's creation size; the fake puts it at the origin.
    std::shared_ptr<FakeWindow> window(const std::string& label = "main", bool visible = false) {
        platform::WindowOptions o;
        o.label = label;
        o.visible = visible;
        o.inner_size = {1280, 820};
        app->create_window(o);
        // create_window has already run the service's restore, so the window that comes back
        // carries the stored state.
        return platform->windows.back();
    }
    framework::CommandResult call(const std::string& command, const nlohmann::json& args) {
        framework::CommandCall c{command, args, "main", {}};
        // The answer is empty for a command the service does not know, so call this with known
        // names only.
        return *service->handle_command(*app, c);
    }
};

// The order is width, height, x, y, prev_x, prev_y, maximized, visible, decorated, fullscreen. The
// current and the previous position differ so that a mix-up shows.
WindowState sample_state() {
    return {900, 700, 100, 50, 30, 40, false, true, true, false};
}

}  // namespace

// ---- file format ----

TEST(WindowStateFile, WriterLayoutByteForByte) {
    EXPECT_EQ(render_state_file({}).value(), "{}");
    EXPECT_EQ(render_state_file({{"main", sample_state()}}).value(), kMainState);

    // Sits at the ends of the ranges: 4294967295 is the largest 32-bit unsigned number,
    // -2147483648 and 2147483647 the smallest and largest signed ones. A value that passed through
    // a type too small for it would come out different. The entries are written in label order, a
    // before b.
    WindowState odd{4294967295u, 1, -2147483648, 2147483647, -5, 0, true, false, false, true};
    EXPECT_EQ(render_state_file({{"a", WindowState{}}, {"b", odd}}).value(),
              "{\n  \"a\": {\n    \"width\": 0,\n    \"height\": 0,\n    \"x\": 0,\n    \"y\": 0,\n"
              "    \"prev_x\": 0,\n    \"prev_y\": 0,\n    \"maximized\": false,\n"
              "    \"visible\": true,\n    \"decorated\": true,\n    \"fullscreen\": false\n  },\n"
              "  \"b\": {\n    \"width\": 4294967295,\n    \"height\": 1,\n"
              "    \"x\": -2147483648,\n    \"y\": 2147483647,\n    \"prev_x\": -5,\n"
              "    \"prev_y\": 0,\n    \"maximized\": true,\n    \"visible\": false,\n"
              "    \"decorated\": false,\n    \"fullscreen\": true\n  }\n}");
}

TEST(WindowStateFile, ReaderAcceptsObjectAndArrayForms) {
    struct Case {
        const char* name;
        std::string text;
        std::map<std::string, WindowState> expected;
    };
    // Sits at the limits of the number types. The matching text lists the keys backwards, so they
    // must be found by name and not by place.
    WindowState limits{4294967295u, 0, -2147483648, 2147483647, 0, 0, false, false, false, true};
    std::vector<Case> cases{
        {"empty object", "{}", {}},
        {"written layout", kMainState, {{"main", sample_state()}}},
        {"array form", R"({"main":[900,700,100,50,30,40,false,true,true,false]})", {{"main", sample_state()}}},
        {"both forms", R"({"a":[900,700,100,50,30,40,false,true,true,false],)"
                       R"("b":{"fullscreen":true,"decorated":false,"visible":false,"maximized":false,)"
                       R"("prev_y":0,"prev_x":0,"y":2147483647,"x":-2147483648,"height":0,"width":4294967295}})",
         {{"a", sample_state()}, {"b", limits}}},
        {"unknown key in object", R"({"main":{"width":900,"height":700,"x":100,"y":50,"prev_x":30,)"
                                  R"("prev_y":40,"maximized":false,"visible":true,"decorated":true,)"
                                  R"("fullscreen":false,"extra":1}})",
         {{"main", sample_state()}}},
    };
    for (const auto& c : cases) {
        auto parsed = parse_state_file(c.text);
        ASSERT_TRUE(parsed) << c.name;
        EXPECT_EQ(*parsed, c.expected) << c.name;
    }
}

TEST(WindowStateFile, ReaderRejectsTheWholeFileOnAnyBadEntry) {
    // A valid entry stands beside the bad one, so a reader that merely skipped the bad entry would
    // still return a map and fail the test.
    const std::string good = R"("good":[1,1,0,0,0,0,false,true,true,false])";
    auto with = [&](const std::string& bad) { return "{" + good + ",\"bad\":" + bad + "}"; };
    struct Case {
        const char* name;
        std::string text;
    };
    // Number limits are tried one step beyond the end: 4294967296 for width and 2147483648 for x.
    // 1.0 is refused although its value is whole, and 0 does not pass for false.
    std::vector<Case> cases{
        {"missing fullscreen key",
         with(R"({"width":1,"height":1,"x":0,"y":0,"prev_x":0,"prev_y":0,"maximized":false,"visible":true,"decorated":true})")},
        {"array one short", with("[1,1,0,0,0,0,false,true,true]")},
        {"array one extra element", with("[1,1,0,0,0,0,false,true,true,false,0]")},
        {"negative width", with("[-1,1,0,0,0,0,false,true,true,false]")},
        {"width above u32", with("[4294967296,1,0,0,0,0,false,true,true,false]")},
        {"x above i32", with("[1,1,2147483648,0,0,0,false,true,true,false]")},
        {"prev_y below i32", with("[1,1,0,0,0,-2147483649,false,true,true,false]")},
        {"float width", with("[1.0,1,0,0,0,0,false,true,true,false]")},
        {"string number", with(R"(["1",1,0,0,0,0,false,true,true,false])")},
        {"number for boolean", with("[1,1,0,0,0,0,0,true,true,false]")},
        {"string boolean", with(R"([1,1,0,0,0,0,false,"true",true,false])")},
        {"null field", with("[1,1,0,0,0,0,false,null,true,false]")},
        {"state is a string", with(R"("main")")},
        {"state is null", with("null")},
        {"top level array", "[[1,1,0,0,0,0,false,true,true,false]]"},
        {"top level null", "null"},
        {"empty text", ""},
        {"truncated", "{\n  \"main\": {\n    \"width\": 9"},
        {"trailing garbage", "{}x"},
    };
    // Shows that the good entry parses alone, so where a case pairs it with a bad one, the bad one
    // causes the refusal.
    ASSERT_TRUE(parse_state_file("{" + good + "}"));
    for (const auto& c : cases) EXPECT_FALSE(parse_state_file(c.text)) << c.name;
}

TEST(WindowStateFile, ReplacingWriteCreatesParentsAndKeepsOldFileOnFailure) {
    TempDir tmp;
    const std::string dir = tmp.path() + "/a/b";
    const std::string path = dir + "/.window-state.json";
    ASSERT_TRUE(write_file_replacing(dir, path, "first"));
    EXPECT_EQ(read_text(path), "first");
    ASSERT_TRUE(write_file_replacing(dir, path, "second"));
    EXPECT_EQ(read_text(path), "second");
    // The new text is written under this second name before it takes the old file's place; nothing
    // of it may stay behind.
    EXPECT_FALSE(fs::exists(path + ".tmp"));

    // The temporary cannot be made: the write fails and the old content stays whole.
    fs::create_directory(path + ".tmp");
    // A directory with the temporary's name blocks the write even for root, where a permission bit
    // would not. The message has to name the file that could not be made.
    Status failed = write_file_replacing(dir, path, "third");
    EXPECT_FALSE(failed);
    EXPECT_NE(failed.error().find(".window-state.json.tmp"), std::string::npos) << failed.error();
    EXPECT_EQ(read_text(path), "second");
}

TEST(WindowStateFile, ReplacingWriteReportsAnUncreatableDirectory) {
    TempDir tmp;
    // A plain file stands where a parent directory would have to be, so the directory cannot be
    // created whatever the user's rights.
    write_text(tmp.path() + "/file", "x");
    Status failed = write_file_replacing(tmp.path() + "/file/sub", tmp.path() + "/file/sub/s.json", "{}");
    EXPECT_FALSE(failed);
    EXPECT_FALSE(failed.error().empty());
}

// ---- restore at creation ----

TEST(WindowStateRestore, SavedStateIsAppliedInOrder) {
    struct Case {
        const char* name;
        WindowState saved;
        std::vector<platform::MonitorRect> monitors;
        std::vector<std::string> calls;
        platform::Position position;  // where the window ends up (fake starts at 0,0)
    };
    const std::vector<platform::MonitorRect> one{{0, 0, 1920, 1080}};
    // The second monitor covers x 1920 to 3199 and y -200 to 823, so a window at 2000, -150 is on
    // it.
    const std::vector<platform::MonitorRect> two{{0, 0, 1920, 1080}, {1920, -200, 1280, 1024}};
    // The order is part of the check: decorations, then position and size, with show and focus
    // last, so the window appears only when it is in place. set_fullscreen is called with false as
    // well.
    const std::vector<std::string> all_moved{"set_decorations", "set_outer_position", "set_inner_size",
                                             "set_fullscreen", "show", "set_focus"};
    const std::vector<std::string> all_kept{"set_decorations", "set_inner_size", "set_fullscreen",
                                            "show", "set_focus"};
    // A maximised window is placed at prev_x, prev_y (30, 40) and not at x, y (0, 0), so that
    // leaving the maximised state returns it to where it was.
    std::vector<Case> cases{
        {"on screen", sample_state(), one, all_moved, {100, 50}},
        {"maximised goes to the previous position",
         {900, 700, 0, 0, 30, 40, true, true, true, false}, one,
         {"set_decorations", "set_outer_position", "set_inner_size", "maximize", "set_fullscreen",
          "show", "set_focus"},
         {30, 40}},
        {"entirely off screen keeps the position",
         {900, 700, 5000, 5000, 0, 0, false, true, true, false}, one, all_kept, {0, 0}},
        {"on the second monitor", {900, 700, 2000, -150, 0, 0, false, true, true, false}, two,
         all_moved, {2000, -150}},
        {"no monitors at all", sample_state(), {}, all_kept, {0, 0}},
        {"not visible stays hidden", {900, 700, 100, 50, 0, 0, false, false, true, false}, one,
         {"set_decorations", "set_outer_position", "set_inner_size", "set_fullscreen"}, {100, 50}},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        write_text(tmp.path() + "/.window-state.json", render_state_file({{"main", c.saved}}).value());
        Harness h(tmp.path());
        // The fake window exists before the service acts, so give it the monitors up front.
        h.platform->windows.clear();
        platform::WindowOptions o;
        o.label = "main";
        o.visible = false;
        o.inner_size = {1280, 820};
        FakeWindow w(o);
        w.monitor_list = c.monitors;
        h.service->on_window_created(*h.app, w);
        EXPECT_EQ(w.calls, c.calls) << c.name;
        EXPECT_EQ(w.position, c.position) << c.name;
        EXPECT_EQ(w.size, (platform::Size{c.saved.width, c.saved.height})) << c.name;
        EXPECT_EQ(w.maximized, c.saved.maximized) << c.name;
        EXPECT_EQ(w.visible, c.saved.visible) << c.name;
        EXPECT_EQ(w.focused, c.saved.visible) << c.name;
        // The cache holds the saved position even when it was not applied: 5000, 5000 is kept and
        // not replaced by the window's 0, 0.
        EXPECT_EQ(h.service->cached("main"), c.saved) << c.name;
    }
}

// The window goes back to its place only when the rectangle it will take there has its
// title bar on a monitor: a strip across its top, 32 pixels tall and at least 100 wide (or
// the window's whole width), inside one monitor. Otherwise the window layer places it.
TEST(WindowStateRestore, PlacesTheWindowOnlyWhereItsTitleBarIsOnAMonitor) {
    struct Case {
        const char* name;
        WindowState saved;
        std::vector<platform::MonitorRect> monitors;
        std::optional<platform::Position> placed;  // nullopt: the position is not touched
    };
    const std::vector<platform::MonitorRect> one{{0, 0, 1920, 1080}};
    const std::vector<platform::MonitorRect> two{{0, 0, 1920, 1080}, {1920, -200, 1280, 1024}};
    auto state = [](uint32_t w, uint32_t h, int32_t x, int32_t y, int32_t px = 0, int32_t py = 0,
                    bool maximized = false) {
        return WindowState{w, h, x, y, px, py, maximized, true, true, false};
    };
    // The numbers sit on the limits. With 1080 rows, a top at 1048 leaves exactly 32 for the title
    // bar and 1049 leaves 31. A window 900 wide at x -800 keeps 100 columns on screen, at -801 it
    // keeps 99. At x 1800 it has 1920 - 1800 = 120 on the first monitor, which is enough, and a
    // window 60 wide needs just its own 60. At y -40 the title bar is off the top although most of
    // the window is visible.
    const Case cases[] = {
        {"wholly on screen", state(900, 700, 100, 50), one, platform::Position{100, 50}},
        {"on the second monitor", state(900, 700, 2000, -150), two, platform::Position{2000, -150}},
        {"its monitor unplugged", state(900, 700, 2000, -150), one, std::nullopt},
        {"no monitors at all", state(900, 700, 100, 50), {}, std::nullopt},
        {"maximised: placed where it was before", state(900, 700, 0, 0, 30, 40, true), one,
         platform::Position{30, 40}},
        {"maximised on screen, but its earlier place on an unplugged monitor",
         state(900, 700, 0, 0, 2500, 100, true), one, std::nullopt},
        {"maximised on an unplugged monitor, its earlier place on screen",
         state(900, 700, 2000, -200, 30, 40, true), one, platform::Position{30, 40}},
        {"one pixel: the bottom-right corner only", state(900, 700, -899, -699), one, std::nullopt},
        {"one pixel: the top-left corner only", state(900, 700, 1919, 1079), one, std::nullopt},
        {"the monitor's right end is outside it", state(900, 700, 1920, 100), one, std::nullopt},
        {"title bar above the top of the screen", state(900, 700, 100, -40), one, std::nullopt},
        {"title bar just above the bottom edge", state(900, 700, 100, 1048), one,
         platform::Position{100, 1048}},
        {"title bar cut by the bottom edge", state(900, 700, 100, 1049), one, std::nullopt},
        {"off the left, a grip of the title bar left", state(900, 700, -800, 100), one,
         platform::Position{-800, 100}},
        {"off the left, too little of the title bar left", state(900, 700, -801, 100), one,
         std::nullopt},
        {"a narrow window wholly on screen", state(60, 700, 10, 10), one,
         platform::Position{10, 10}},
        {"title bar across two monitors, enough of it on one", state(900, 700, 1800, 0), two,
         platform::Position{1800, 0}},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        write_text(tmp.path() + "/.window-state.json", render_state_file({{"main", c.saved}}).value());
        Harness h(tmp.path());
        platform::WindowOptions o;
        o.label = "main";
        FakeWindow w(o);
        w.monitor_list = c.monitors;
        h.service->on_window_created(*h.app, w);
        // Counted from the calls, because a window moved to 0, 0 would look the same as one not
        // moved.
        const bool moved = std::count(w.calls.begin(), w.calls.end(), "set_outer_position") > 0;
        EXPECT_EQ(moved, c.placed.has_value()) << c.name;
        EXPECT_EQ(w.position, c.placed.value_or(platform::Position{0, 0})) << c.name;
        // Everything else comes back either way.
        EXPECT_EQ(w.size, (platform::Size{c.saved.width, c.saved.height})) << c.name;
        EXPECT_EQ(w.maximized, c.saved.maximized) << c.name;
        EXPECT_TRUE(w.visible) << c.name;
    }
}

TEST(WindowStateRestore, NothingUsableStoredRecordsCreationPropertiesAndShows) {
    struct Case {
        const char* name;
        std::optional<std::string> file;
    };
    // A stored default state, 0 by 0 in size, counts as nothing stored. The entry without
    // fullscreen says visible false, yet the window must be shown: nothing is taken from a file
    // that does not parse.
    std::vector<Case> cases{
        {"no file", std::nullopt},
        {"default state stored", render_state_file({{"main", WindowState{}}}).value()},
        {"entry missing fullscreen",
         R"({"main":{"width":900,"height":700,"x":100,"y":50,"prev_x":0,"prev_y":0,"maximized":false,"visible":false,"decorated":true}})"},
        {"not JSON", "garbage"},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        if (c.file) write_text(tmp.path() + "/.window-state.json", *c.file);
        Harness h(tmp.path());
        auto w = h.window("main", /*visible=*/false);
        // There is no geometry call, so the creation size of 1280 by 820 stays.
        EXPECT_EQ(w->calls, (std::vector<std::string>{"show", "set_focus"})) << c.name;
        EXPECT_TRUE(w->visible) << c.name;
        EXPECT_TRUE(w->focused) << c.name;
        // Creation properties, and visible since the window was shown.
        WindowState expected{1280, 820, 0, 0, 0, 0, false, true, true, false};
        EXPECT_EQ(h.service->cached("main"), expected) << c.name;
    }
}

TEST(WindowStateRestore, OwnMovesAreNotRecordedButLaterOnesAre) {
    TempDir tmp;
    write_text(tmp.path() + "/.window-state.json", kMainState);
    Harness h(tmp.path());
    platform::WindowOptions o;
    o.label = "main";
    FakeWindow w(o);  // reports its moves and resizes inside the calls
    h.service->on_window_created(*h.app, w);
    // Restores once more, over a window that is already in place. Had either restore been recorded
    // as a move, 100, 50 would have been shifted into prev_x, prev_y and the 30, 40 lost.
    ASSERT_TRUE(h.service->restore(w, flags::all));
    EXPECT_EQ(h.service->cached("main"), sample_state());

    // A move after the restore is recorded: the old place 100, 50 becomes the previous one. The
    // resize changes width and height alone.
    w.set_outer_position({300, 200});
    w.set_inner_size({640, 610});
    WindowState expected = sample_state();
    expected.prev_x = 100;
    expected.prev_y = 50;
    expected.x = 300;
    expected.y = 200;
    expected.width = 640;
    expected.height = 610;
    EXPECT_EQ(h.service->cached("main"), expected);
}

TEST(WindowStateRestore, TheToolkitsLaterReportsOfTheRestoreAreNotTheUsers) {
    using platform::WindowEventKind;
    // Here the place the window is put in (30, 40) differs from the saved x, y (0, 0), so the
    // report of 30, 40 must not overwrite the cached position.
    const WindowState maximised{900, 700, 0, 0, 30, 40, true, true, true, false};
    struct Case {
        const char* name;
        WindowState saved;
        platform::Position restored_at;
    };
    const Case cases[] = {
        {"normal", sample_state(), {100, 50}},
        {"maximised, placed at the previous position first", maximised, {30, 40}},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        write_text(tmp.path() + "/.window-state.json", render_state_file({{"main", c.saved}}).value());
        Harness h(tmp.path());
        platform::WindowOptions o;
        o.label = "main";
        o.inner_size = {1280, 820};
        FakeWindow w(o);
        // From now on a setter's effect and its events come with report_geometry() and not inside
        // the call, as with an asynchronous window system.
        w.geometry_reports = FakeWindow::Reports::later;
        h.service->on_window_created(*h.app, w);
        // restore() has returned; the window system first places the window where it likes,
        // then carries out the restore. Neither is the user's doing.
        w.fire({WindowEventKind::moved, {0, 0}});
        w.fire({WindowEventKind::resized, {}, {1280, 820}});
        EXPECT_EQ(w.position, (platform::Position{0, 0})) << c.name;
        w.report_geometry();
        EXPECT_EQ(w.position, c.restored_at) << c.name;
        EXPECT_EQ(h.service->cached("main"), c.saved) << c.name;

        // Once the restored geometry was reported, the next move is the user's.
        w.maximized = false;
        w.fire({WindowEventKind::moved, {300, 200}});
        WindowState expected = c.saved;
        // Taken from the cached x, y: in the maximised case 0, 0 moves into the previous position,
        // not the 30, 40 where the window was placed.
        expected.prev_x = c.saved.x;
        expected.prev_y = c.saved.y;
        expected.x = 300;
        expected.y = 200;
        EXPECT_EQ(h.service->cached("main"), expected) << c.name;
    }
}

TEST(WindowStateRestore, ARestoreNeverReportedStopsGuardingAfterTheSettleTime) {
    using platform::WindowEventKind;
    TempDir tmp;
    write_text(tmp.path() + "/.window-state.json", kMainState);
    // Starts at the clock's zero and moves only when the test adds to it, so the settle time is
    // exact and nothing sleeps.
    auto clock = std::make_shared<std::chrono::steady_clock::time_point>();
    // The same harness, with a clock the test moves.
    auto p = std::make_unique<FakePlatform>();
    FakePlatform* platform = p.get();
    framework::AppBuilder builder(std::move(p));
    WindowStateOptions options;
    options.directory = [d = tmp.path()](framework::App&) { return std::optional<std::string>(d); };
    options.restore_settle_time = std::chrono::milliseconds(1000);
    options.now = [clock] { return *clock; };
    auto owned = std::make_unique<WindowStateService>(options);
    WindowStateService* service = owned.get();
    builder.service(std::move(owned));
    auto app = std::move(builder.build(std::make_shared<framework::AppContext>(), 0, nullptr).value());
    platform::WindowOptions o;
    o.label = "main";
    app->create_window(o);
    auto& w = *platform->windows.back();
    // Set after the creation and before the explicit restore, so the guard started by that restore
    // does not see its target reported.
    w.geometry_reports = FakeWindow::Reports::later;
    ASSERT_TRUE(service->restore(w, flags::all));

    // The window manager put the window a frame's width off and never reports the target.
    *clock += std::chrono::milliseconds(999);
    // This is 4 right and 28 down of 100, 50, with 28 taken off the height of 700. At 999 of 1000
    // milliseconds both reports are still put down to the restore.
    w.fire({WindowEventKind::moved, {104, 78}});
    w.fire({WindowEventKind::resized, {}, {900, 672}});
    EXPECT_EQ(service->cached("main"), sample_state());

    *clock += std::chrono::milliseconds(1);
    // At exactly 1000 the guard is over, and the same report counts as a move. The height stays
    // 700: the resize turned away earlier is not made up for.
    w.fire({WindowEventKind::moved, {104, 78}});
    WindowState expected = sample_state();
    expected.prev_x = 100;
    expected.prev_y = 50;
    expected.x = 104;
    expected.y = 78;
    EXPECT_EQ(service->cached("main"), expected);
}

TEST(WindowStateRestore, MonitorsOfDifferentScaleShareTheWindowsCoordinateSpace) {
    // A 1x monitor and, right of it, a 2x one, as the toolkit reports them (logical pixels).
    const std::vector<platform::LogicalMonitor> logical{{0, 0, 1920, 1080, 1}, {1920, 0, 1280, 720, 2}};
    auto rects = [](const std::vector<platform::MonitorRect>& m) {
        std::vector<std::vector<int32_t>> out;
        for (const auto& r : m) out.push_back({r.x, r.y, r.width, r.height});
        return out;
    };
    using Rects = std::vector<std::vector<int32_t>>;
    // For a window at scale 1 the logical numbers pass through, including those of the 2x monitor.
    EXPECT_EQ(rects(platform::monitors_in_window_space(logical, 1)),
              (Rects{{0, 0, 1920, 1080}, {1920, 0, 1280, 720}}));
    // For a window at scale 2 both monitors are doubled: 1920 becomes 3840 and 1280 becomes 2560.
    EXPECT_EQ(rects(platform::monitors_in_window_space(logical, 2)),
              (Rects{{0, 0, 3840, 2160}, {3840, 0, 2560, 1440}}));

    // A window saved on the 2x monitor by a 1x window comes back there: scaled by the
    // monitor's own factor, that monitor would start at 3840 and the window seem off screen.
    WindowState saved{900, 600, 2000, 100, 0, 0, false, true, true, false};
    TempDir tmp;
    write_text(tmp.path() + "/.window-state.json", render_state_file({{"main", saved}}).value());
    Harness h(tmp.path());
    platform::WindowOptions o;
    o.label = "main";
    FakeWindow w(o);
    w.monitor_list = platform::monitors_in_window_space(logical, 1);
    h.service->on_window_created(*h.app, w);
    EXPECT_EQ(w.position, (platform::Position{2000, 100}));
}

// ---- event tracking ----

TEST(WindowStateTracker, EventsUpdateTheCacheUnlessMinimisedOrMaximised) {
    using platform::WindowEventKind;
    struct Case {
        const char* name;
        bool minimized, maximized, resizable;
        platform::WindowEvent event;
        WindowState expected;
    };
    const WindowState start = sample_state();
    // A move shifts the old position into prev_x, prev_y; a resize leaves both positions alone.
    auto moved = start;
    moved.prev_x = 100, moved.prev_y = 50, moved.x = 7, moved.y = -8;
    auto resized = start;
    resized.width = 500, resized.height = 640;
    // A minimised window's reports are dropped. While maximised, a move is still recorded but a
    // resize is not, so the size from before survives; a window that cannot be resized is the
    // exception, and its size is taken.
    std::vector<Case> cases{
        {"move", false, false, true, {WindowEventKind::moved, {7, -8}}, moved},
        {"move while minimised", true, false, true, {WindowEventKind::moved, {7, -8}}, start},
        {"move while maximised", false, true, true, {WindowEventKind::moved, {7, -8}}, moved},
        {"resize", false, false, true, {WindowEventKind::resized, {}, {500, 640}}, resized},
        {"resize while minimised", true, false, true, {WindowEventKind::resized, {}, {500, 640}}, start},
        {"resize while maximised", false, true, true, {WindowEventKind::resized, {}, {500, 640}}, start},
        {"resize maximised but fixed size", false, true, false, {WindowEventKind::resized, {}, {500, 640}}, resized},
        {"focus", false, false, true, {WindowEventKind::focused}, start},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        write_text(tmp.path() + "/.window-state.json", kMainState);
        Harness h(tmp.path());
        auto w = h.window();
        // Assigned directly, which sends no event, so the one fired below is the sole change the
        // service hears of.
        w->minimized = c.minimized;
        w->maximized = c.maximized;
        w->resizable = c.resizable;
        w->fire(c.event);
        EXPECT_EQ(h.service->cached("main"), c.expected) << c.name;
    }
}

TEST(WindowStateTracker, CloseRequestRefreshesTheWholeState) {
    TempDir tmp;
    write_text(tmp.path() + "/.window-state.json", kMainState);
    Harness h(tmp.path());
    auto w = h.window();
    // Changed without events, so the close request is the one thing that can bring these values
    // into the cache.
    w->position = {11, 12};
    w->size = {800, 600};
    w->decorated = false;
    w->fire({platform::WindowEventKind::close_requested});
    // The refresh overwrites x and y but leaves prev_x, prev_y at 30, 40; unlike a move it shifts
    // nothing.
    WindowState expected{800, 600, 11, 12, 30, 40, false, true, false, false};
    EXPECT_EQ(h.service->cached("main"), expected);
}

// ---- saving ----

TEST(WindowStateSave, ExitWritesTheRefreshedStateAndHiddenSurvivesTheNextStart) {
    TempDir tmp;
    {
        Harness h(tmp.path());
        auto w = h.window("main", /*visible=*/true);
        w->position = {120, 80};
        w->size = {1000, 700};
        w->hide();  // closed to the tray before quitting
        // The fake's run returns once the exit clean-up is done, and that writes the file.
        h.app->run({});
    }
    WindowState saved{1000, 700, 120, 80, 0, 0, false, false, true, false};
    ASSERT_EQ(read_text(tmp.path() + "/.window-state.json"),
              render_state_file({{"main", saved}}).value());

    // A hidden start: the window was created invisible and stays so.
    Harness next(tmp.path());
    auto w = next.window("main", /*visible=*/false);
    EXPECT_FALSE(w->visible);
    EXPECT_EQ(w->position, (platform::Position{120, 80}));
    EXPECT_EQ(w->size, (platform::Size{1000, 700}));
    EXPECT_EQ(std::count(w->calls.begin(), w->calls.end(), "show"), 0);
}

// ---- writing as the state changes ----

TEST(WindowStateWrites, AMoveOrResizeIsWrittenOnceTheWindowKeepsStill) {
    using platform::WindowEventKind;
    TempDir tmp;
    write_text(tmp.path() + "/.window-state.json", kMainState);
    Harness h(tmp.path());
    auto w = h.window();
    w->size = {800, 600};
    w->fire({WindowEventKind::resized, {}, {800, 600}});
    // 1500 is short of the 2000 millisecond delay, and the move then starts the delay anew. By the
    // next check 3499 have passed since the resize, well over its own 2000, and still nothing may
    // be written.
    h.platform->advance(std::chrono::milliseconds(1500));
    w->position = {300, 200};
    w->fire({WindowEventKind::moved, {300, 200}});
    // Still moving: nothing is written until it has kept still for the whole delay.
    h.platform->advance(std::chrono::milliseconds(1999));
    EXPECT_TRUE(h.background->empty());
    h.platform->advance(std::chrono::milliseconds(1));
    ASSERT_EQ(h.background->size(), 1u);
    // The main thread only hands the write over.
    EXPECT_EQ(read_text(h.file()), kMainState);
    h.run_background();
    // One write covers both changes, with 100, 50 shifted into the previous position.
    WindowState expected{800, 600, 300, 200, 100, 50, false, true, true, false};
    EXPECT_EQ(parse_state_file(read_text(h.file())), (StateMap{{"main", expected}}));

    // Nothing changed since: nothing more is written.
    h.platform->advance(std::chrono::milliseconds(60000));
    EXPECT_TRUE(h.background->empty());
}

TEST(WindowStateWrites, ClosedToTheTrayAfterAResizeSurvivesALostDisplay) {
    using platform::WindowEventKind;
    TempDir tmp;
    {
        Harness h(tmp.path());
        auto w = h.window("main", /*visible=*/true);
        w->position = {120, 80};
        w->size = {1000, 700};
        w->fire({WindowEventKind::resized, {}, {1000, 700}});
        // Closed to the tray well within the delay: written at once, hidden.
        w->fire({WindowEventKind::close_requested});
        // Hiding hands over a write without waiting for the delay and takes the pending timer with
        // it.
        w->hide();
        EXPECT_FALSE(h.platform->next_timer_in()) << "the hide's write covers the resize";
        h.run_background();
        // The display goes away here: the process ends with no exit clean-up at all.
    }
    WindowState saved{1000, 700, 120, 80, 0, 0, false, false, true, false};
    EXPECT_EQ(read_text(tmp.path() + "/.window-state.json"),
              render_state_file({{"main", saved}}).value());

    // The next start at login (hidden) stays hidden, at the size from before.
    Harness next(tmp.path());
    auto w = next.window("main", /*visible=*/false);
    EXPECT_FALSE(w->visible);
    EXPECT_EQ(w->size, (platform::Size{1000, 700}));
    EXPECT_EQ(w->position, (platform::Position{120, 80}));
}

TEST(WindowStateWrites, ShowingIsWrittenAtOnce) {
    TempDir tmp;
    WindowState hidden = sample_state();
    hidden.visible = false;
    write_text(tmp.path() + "/.window-state.json", render_state_file({{"main", hidden}}).value());
    Harness h(tmp.path());
    auto w = h.window("main", /*visible=*/false);
    EXPECT_TRUE(h.background->empty()) << "a hidden start changes nothing";
    w->show();  // from the tray, or a second launch
    h.run_background();
    EXPECT_EQ(parse_state_file(read_text(h.file())), (StateMap{{"main", sample_state()}}));
}

TEST(WindowStateWrites, AShownStartAfterAHiddenEndIsWrittenAtOnce) {
    TempDir tmp;
    WindowState hidden = sample_state();
    hidden.visible = false;
    write_text(tmp.path() + "/.window-state.json", render_state_file({{"main", hidden}}).value());
    {
        // Started from the menu: the window is created shown, and nothing moves it.
        Harness h(tmp.path());
        // The file says hidden and the window is created shown, so this difference alone has to
        // cause a write.
        auto w = h.window("main", /*visible=*/true);
        ASSERT_TRUE(w->visible);
        h.run_background();
        EXPECT_EQ(parse_state_file(read_text(h.file())), (StateMap{{"main", sample_state()}}));
        // The session ends here (a logout): no exit clean-up.
    }
    // The next start at login shows the window the user left open.
    Harness next(tmp.path());
    // Asked for hidden, yet shown, because the stored state now says visible.
    auto w = next.window("main", /*visible=*/false);
    EXPECT_TRUE(w->visible);
    EXPECT_EQ(w->size, (platform::Size{900, 700}));
}

TEST(WindowStateWrites, TheRestoresOwnReportsWriteNothing) {
    TempDir tmp;
    write_text(tmp.path() + "/.window-state.json", kMainState);
    Harness h(tmp.path());
    platform::WindowOptions o;
    o.label = "main";
    o.inner_size = {1280, 820};
    // Created on the platform and not through the app, so that late reports can be switched on
    // before the service sees the window. The add and the on_window_created call below then do by
    // hand what creation through the app would have done.
    h.platform->create_window(o);
    auto& w = *h.platform->windows.back();
    w.geometry_reports = FakeWindow::Reports::later;
    h.app->windows().add(h.platform->windows.back());
    h.service->on_window_created(*h.app, w);
    w.report_geometry();
    h.platform->advance(std::chrono::milliseconds(10000));
    EXPECT_TRUE(h.background->empty());
    EXPECT_EQ(read_text(h.file()), kMainState);
}

TEST(WindowStateWrites, AWriteThatWaitedNeverReplacesALaterOne) {
    TempDir tmp;
    write_text(tmp.path() + "/.window-state.json", kMainState);
    Harness h(tmp.path());
    auto w = h.window();
    w->hide();  // handed over, but the workers are busy
    w->show();  // the same task will take this newer state
    ASSERT_EQ(h.background->size(), 1u);
    // Set with no event, so the exit's own refresh is what picks up the 700.
    w->size = {700, 500};
    h.app->run({});  // the exit writes the final state itself
    const std::string at_exit = read_text(h.file());
    EXPECT_EQ(parse_state_file(at_exit)->at("main").width, 700u);
    h.run_background();  // the worker gets to it only now
    // The waiting task is out of date by now and must leave the exit's file as it is.
    EXPECT_EQ(read_text(h.file()), at_exit);
}

TEST(WindowStateWrites, AFailedWriteIsTriedAgainAtTheNextChange) {
    TempDir tmp;
    write_text(tmp.path() + "/.window-state.json", kMainState);
    Harness h(tmp.path());
    auto w = h.window();
    fs::create_directory(h.file() + ".tmp");
    w->hide();
    h.run_background();
    EXPECT_EQ(read_text(h.file()), kMainState);
    fs::remove(h.file() + ".tmp");
    // The move names the place already stored, 100, 50, and serves to start the delay. The hidden
    // state that failed to reach the file must go out with this write.
    w->fire({platform::WindowEventKind::moved, {100, 50}});
    h.platform->advance(std::chrono::milliseconds(2000));
    h.run_background();
    EXPECT_FALSE(parse_state_file(read_text(h.file()))->at("main").visible);
}

TEST(WindowStateSave, MaximisedAtExitKeepsTheSizeFromBefore) {
    TempDir tmp;
    write_text(tmp.path() + "/.window-state.json", kMainState);
    Harness h(tmp.path());
    auto w = h.window();
    w->maximized = true;
    // This is the size of the maximised window. It must not replace 900 by 700, or leaving the
    // maximised state after a restart would have no normal size to go back to.
    w->size = {1920, 1050};
    w->position = {0, 0};
    h.app->run({});
    WindowState expected = sample_state();
    expected.maximized = true;
    EXPECT_EQ(parse_state_file(read_text(h.file())), (StateMap{{"main", expected}}));
}

TEST(WindowStateSave, MinimisedAtExitKeepsSizeAndPosition) {
    TempDir tmp;
    write_text(tmp.path() + "/.window-state.json", kMainState);
    Harness h(tmp.path());
    auto w = h.window();
    w->minimized = true;
    w->size = {160, 30};
    w->position = {-32000, -32000};
    h.app->run({});
    EXPECT_EQ(parse_state_file(read_text(h.file())), (StateMap{{"main", sample_state()}}));
}

TEST(WindowStateSave, WithoutPositionsTheStoredOnesSurviveAndAnX11SessionUsesThem) {
    using platform::WindowEventKind;
    TempDir tmp;
    write_text(tmp.path() + "/.window-state.json", kMainState);
    {
        // Under Wayland: the size comes back, the position is never applied, and the
        // origin the toolkit reports for every configure is not taken for a move.
        Harness h(tmp.path());
        // Has to be set before the window is created, since the restore at creation depends on it.
        h.platform->windows_positionable = false;
        auto w = h.window();
        EXPECT_EQ(std::count(w->calls.begin(), w->calls.end(), "set_outer_position"), 0);
        EXPECT_EQ(w->size, (platform::Size{900, 700}));
        EXPECT_TRUE(w->visible);
        // Were this taken for a move, 0, 0 would be stored and 100, 50 shifted into the previous
        // position.
        w->fire({WindowEventKind::moved, {0, 0}, {900, 700}});
        w->size = {1000, 760};
        w->fire({WindowEventKind::resized, {0, 0}, {1000, 760}});
        w->hide();  // closed to the tray, then quit
        h.app->run({});
    }
    // The new size and the hidden state are saved, while 100, 50 and 30, 40 are carried through
    // untouched.
    EXPECT_EQ(parse_state_file(read_text(tmp.path() + "/.window-state.json")),
              (StateMap{{"main", {1000, 760, 100, 50, 30, 40, false, false, true, false}}}));
    {
        Harness h(tmp.path());
        h.platform->windows_positionable = false;
        auto w = h.window();
        EXPECT_FALSE(w->visible);  // it ended hidden
        w->show();
        w->maximized = true;
        // Not stored, as the window is maximised: the file keeps 1000 by 760.
        w->size = {1920, 1050};
        h.app->run({});
    }
    EXPECT_EQ(parse_state_file(read_text(tmp.path() + "/.window-state.json")),
              (StateMap{{"main", {1000, 760, 100, 50, 30, 40, true, true, true, false}}}));

    // The same file in an X11 session: maximised over the size and place from before.
    Harness x11(tmp.path());
    auto w = x11.window();
    EXPECT_EQ(w->position, (platform::Position{30, 40}));
    EXPECT_EQ(w->size, (platform::Size{1000, 760}));
    EXPECT_TRUE(w->maximized && w->visible);
}

TEST(WindowStateSave, FlagsSixtyFourFailsAndWritesNothing) {
    TempDir tmp;
    Harness h(tmp.path());
    h.window();
    auto result = h.call("save_window_state", {{"flags", 64}});
    EXPECT_FALSE(result.ok());
    // A failed result carries its message as the value. The flags are refused before anything is
    // written, so no file appears.
    EXPECT_EQ(result.value(), "Invalid state flags bits: 64");
    EXPECT_FALSE(fs::exists(h.file()));
}

TEST(WindowStateSave, FlagsOneRefreshesSizesOnlyButWritesEveryField) {
    TempDir tmp;
    // No window labelled gone is opened in this run, and its entry has to survive the save as it
    // was. The input is in array form; the output comes in the object form.
    const std::string other = R"({"gone":[10,20,1,2,3,4,true,false,false,true],)"
                              R"("main":[900,700,100,50,30,40,false,true,true,false]})";
    write_text(tmp.path() + "/.window-state.json", other);
    Harness h(tmp.path());
    auto w = h.window();
    // Four things change on the window, but flag 1 covers the size alone, so the other three keep
    // their cached values.
    w->size = {1111, 777};
    w->position = {500, 500};
    w->visible = false;
    w->decorated = false;
    auto result = h.call("save_window_state", {{"flags", 1}});
    ASSERT_TRUE(result.ok()) << result.value();
    EXPECT_EQ(result.value(), nullptr);
    WindowState main = sample_state();
    main.width = 1111;
    main.height = 777;
    StateMap expected{{"gone", {10, 20, 1, 2, 3, 4, true, false, false, true}}, {"main", main}};
    EXPECT_EQ(read_text(h.file()), render_state_file(expected).value());
}

TEST(WindowStateSave, WriteFailureIsReportedAndLeavesTheOldFile) {
    TempDir tmp;
    write_text(tmp.path() + "/.window-state.json", kMainState);
    Harness h(tmp.path());
    auto w = h.window();
    w->size = {640, 640};
    fs::create_directory(h.file() + ".tmp");
    // The arguments carry no flags, which is allowed; the failure comes from the directory
    // blocking the temporary file.
    auto result = h.call("save_window_state", nlohmann::json::object());
    EXPECT_FALSE(result.ok());
    EXPECT_FALSE(result.value().get<std::string>().empty());
    EXPECT_EQ(read_text(h.file()), kMainState);
    // At exit the same failure is swallowed.
    h.app->run({});
    EXPECT_EQ(read_text(h.file()), kMainState);
}

// ---- commands ----

TEST(WindowStateCommands, ArgumentErrorsAndAnswers) {
    TempDir tmp;
    Harness h(tmp.path());
    h.window();
    struct Case {
        std::string command;
        nlohmann::json args;
        bool ok;
        nlohmann::json value;
    };
    // There are two levels of refusal. -1 and 4294967296 do not fit a u32 and fail as arguments,
    // while 4294967295 fits and fails the check of the bits. 100 is 64 + 32 + 4 and so contains
    // the 64 that is refused on its own too. A null flags counts as left out, but a missing label
    // is an error.
    std::vector<Case> cases{
        {"filename", nlohmann::json::object(), true, ".window-state.json"},
        {"save_window_state", {{"flags", "x"}}, false,
         "invalid args `flags` for command `save_window_state`: invalid type: string, expected u32"},
        {"save_window_state", {{"flags", -1}}, false,
         "invalid args `flags` for command `save_window_state`: invalid value: integer `-1`, expected u32"},
        {"save_window_state", {{"flags", 4294967296}}, false,
         "invalid args `flags` for command `save_window_state`: invalid value: integer `4294967296`, expected u32"},
        {"save_window_state", {{"flags", 4294967295u}}, false, "Invalid state flags bits: 4294967295"},
        {"restore_state", nlohmann::json::object(), false, "command restore_state missing required key label"},
        {"restore_state", {{"label", 5}}, false,
         "invalid args `label` for command `restore_state`: invalid type: integer `5`, expected a string"},
        {"restore_state", {{"label", "main"}, {"flags", 100}}, false, "Invalid state flags bits: 100"},
        {"restore_state", {{"label", "other"}}, false, "Couldn't find window with label: other"},
        {"restore_state", {{"label", "main"}, {"flags", nullptr}}, true, nullptr},
    };
    for (const auto& c : cases) {
        auto result = h.call(c.command, c.args);
        EXPECT_EQ(result.ok(), c.ok) << c.command << " " << c.args.dump();
        EXPECT_EQ(result.value(), c.value) << c.command << " " << c.args.dump();
    }
    framework::CommandCall unknown{"nope", nlohmann::json::object(), "main", {}};
    // An unknown name gets no answer at all, which differs from an answer with an error.
    EXPECT_FALSE(h.service->handle_command(*h.app, unknown));
}

TEST(WindowStateCommands, RestoreFromAWorkerRunsOnTheMainThread) {
    TempDir tmp;
    write_text(tmp.path() + "/.window-state.json", kMainState);
    Harness h(tmp.path());
    auto w = h.window();
    // Drops the calls made by the restore at creation, so that the list checked below is this
    // command's alone.
    w->calls.clear();
    w->position = {0, 0};
    std::vector<std::thread::id> moved_on;  // the fake reports a move inside the call
    w->add_listener([&](platform::WindowEvent& e) {
        if (e.kind == platform::WindowEventKind::moved) moved_on.push_back(std::this_thread::get_id());
    });
    nlohmann::json args{{"label", "main"}, {"flags", flags::position | flags::size}};
    // The restore is passed to the main thread and the worker waits for it, so this thread must
    // keep draining. Calling get() straight away would block both for good.
    auto answer = std::async(std::launch::async, [&] {
        framework::CommandCall c{"restore_state", args, "main", {}};
        return *h.service->handle_command(*h.app, c);
    });
    // Serve the main loop until the worker has its answer.
    while (answer.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) h.platform->drain();
    auto result = answer.get();
    EXPECT_TRUE(result.ok());
    // The two flags select these two steps; decorations, visibility and the rest are not touched.
    EXPECT_EQ(w->calls, (std::vector<std::string>{"set_outer_position", "set_inner_size"}));
    EXPECT_EQ(w->position, (platform::Position{100, 50}));
    EXPECT_EQ(moved_on, (std::vector<std::thread::id>{std::this_thread::get_id()}));
}

#ifdef VELMORA_STATE_SAVER
#include <signal.h>
#include <sys/wait.h>

#include <random>

// A process that keeps saving is killed at random moments, many times: each time the file
// on disk reads back whole, holding one of the two states it alternates between.
TEST(WindowStateFile, KillAtAnyMomentOfASaveLeavesTheOldOrTheNewState) {
    // The process id keeps two runs at the same time out of each other's files.
    auto dir = std::filesystem::temp_directory_path() / ("velmora-kill-save-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / ".window-state.json").string();
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> pause_us(0, 5000);
    // Indexed by generation, 1 or 2; slot 0 stays unused.
    int generations_seen[3] = {0, 0, 0};
    for (int round = 0; round < 100; ++round) {
        // The saver writes one byte to its standard output after its first complete save. Reading
        // it here ensures that a file exists before the kill.
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Makes the pipe the child's standard output, which stays open across execl.
            dup2(ready[1], 1);
            close(ready[0]);
            execl(VELMORA_STATE_SAVER, VELMORA_STATE_SAVER, dir.c_str(), static_cast<char*>(nullptr));
            // Reached only if execl failed. Without it the child would carry on as a second copy
            // of the test.
            _exit(127);
        }
        // The parent's copy of the write end must go, or read would wait for ever if the child
        // died without writing: end of file comes only when no writer is left.
        close(ready[1]);
        char byte = 0;
        ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the saver did not start";
        close(ready[0]);
        // Waits up to 5 milliseconds, so the kill falls at varying points of the endless save
        // loop.
        usleep(static_cast<useconds_t>(pause_us(random)));
        ASSERT_EQ(kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // An end by signal means the kill stopped it; a normal exit would mean that a save had
        // failed.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saver ended by itself";

        auto states = velmora::services::window_state::read_state_file(path);
        ASSERT_TRUE(states.has_value()) << "round " << round << ": the file does not parse";
        ASSERT_EQ(states->size(), 501u) << "round " << round;
        uint32_t generation = states->at("gen").width;
        ASSERT_TRUE(generation == 1 || generation == 2) << "round " << round;
        // Generation 1 gives 400 + 100 + 499 = 999 and generation 2 gives 1099. The width has to
        // agree with gen, so a file mixed from two saves would show.
        EXPECT_EQ(states->at("window-499").width, 400 + generation * 100 + 499);
        ++generations_seen[generation];
    }
    // Killed at random moments, both states were on disk at some kill.
    EXPECT_GT(generations_seen[1], 0);
    EXPECT_GT(generations_seen[2], 0);
    std::filesystem::remove_all(dir);
}
#endif
