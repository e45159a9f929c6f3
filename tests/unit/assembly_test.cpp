#include "app/assembly.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "fake_platform.h"

using velmora::testing::FakePlatform;

namespace {

char arg0[] = "/usr/bin/velmora";
char* argv_plain[] = {arg0, nullptr};

}  // namespace

TEST(AssemblyDeathTest, WindowThatCannotBeCreatedFailsTheSetupHook) {
    auto run = [] {
        auto platform = std::make_unique<FakePlatform>();
        platform->fail_window = "no web process";
        velmora::app::run_velmora(std::move(platform), 1, argv_plain);
    };
    EXPECT_DEATH(run(), "Failed to setup app: no web process");
}

TEST(AssemblyDeathTest, ToolkitThatCannotStartFailsStartUp) {
    struct NoDisplay : FakePlatform {
        void init(int, char**) override { throw std::runtime_error("cannot open the display"); }
    };
    EXPECT_DEATH(velmora::app::run_velmora(std::make_unique<NoDisplay>(), 1, argv_plain),
                 "Velmora failed to start: cannot open the display");
}

TEST(Assembly, StartsWithTheMainWindowOnTheStartUrlAndEndsWithTheLoopsCode) {
    // The platform goes away with the application; keep what it was asked for.
    struct Recording : FakePlatform {
        std::vector<velmora::platform::WindowOptions>* created;
        std::shared_ptr<velmora::platform::Window> create_window(
            const velmora::platform::WindowOptions& o) override {
            created->push_back(o);
            // Work posted before the loop runs comes before the setup hook, as in GLib: the
            // quit is posted once the hook has made the window.
            post([this] { quit(3); });
            return FakePlatform::create_window(o);
        }
    };
    std::vector<velmora::platform::WindowOptions> created;
    auto platform = std::make_unique<Recording>();
    platform->created = &created;
    int code = velmora::app::run_velmora(std::move(platform), 1, argv_plain);
    EXPECT_EQ(code, 3);
    ASSERT_EQ(created.size(), 1u);
    const auto& options = created[0];
    EXPECT_EQ(options.label, "main");
    EXPECT_EQ(options.title, "Velmora");
    EXPECT_EQ(options.url, "https://app.velmora.chat/");
    EXPECT_EQ(options.inner_size, (velmora::platform::Size{1280, 820}));
    EXPECT_EQ(options.min_inner_size, (velmora::platform::Size{420, 600}));
    EXPECT_TRUE(options.visible);
    // The first start wrote its login entry, into the test's own home and not the real one.
    const char* home = std::getenv("HOME");
    const char* config = std::getenv("XDG_CONFIG_HOME");
    ASSERT_TRUE(home && config);
    EXPECT_EQ(std::string(home).rfind("/tmp/velmora-unit-run-", 0), 0u) << home;
    EXPECT_EQ(std::string(config), std::string(home) + "/.config");
    EXPECT_TRUE(
        std::filesystem::exists(std::string(config) + "/autostart/com.velmora.desktop.desktop"));
}
