#include "app/first_launch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "services/autostart/autostart_service.h"
#include "temp_home.h"

using namespace velmora;
using services::autostart::AutostartService;
using velmora::testing::TempHome;

namespace {

struct Case {
    const char* name;
    std::function<void(TempHome&)> arrange;
    bool registers;
    std::optional<std::string> marker;  // content afterwards; nullopt: no marker file
};

}  // namespace

TEST(FirstLaunch, RegistersOnceAndLeavesTheMarker) {
    std::vector<Case> cases{
        {"fresh home", [](TempHome&) {}, true, "1"},
        {"marker present",
         [](TempHome& h) {
             std::filesystem::create_directories(h.app_data());
             TempHome::write(h.marker(), "anything");
         },
         false, "anything"},
        {"empty marker",
         [](TempHome& h) {
             std::filesystem::create_directories(h.app_data());
             TempHome::write(h.marker(), "");
         },
         false, ""},
        {"marker is a directory",
         [](TempHome& h) { std::filesystem::create_directories(h.marker()); }, false, std::nullopt},
        // The data directory cannot exist: its parent is a file. The marker's metadata is
        // unreadable (counts as absent) and the marker cannot be written, so nothing is
        // registered: a default that cannot be remembered would come back at every start.
        {"unwritable data directory",
         [](TempHome& h) {
             std::string blocked = h.root + "/blocked";
             TempHome::write(blocked, "");
             h.set("XDG_DATA_HOME", blocked);
         },
         false, std::nullopt},
        // The marker's place is taken by something that is not a file: nothing is written.
        {"marker cannot be replaced",
         [](TempHome& h) {
             std::filesystem::create_directories(h.app_data());
             std::filesystem::create_directories(h.marker() + ".tmp");
         },
         false, std::nullopt},
        // A new account: neither the data directory nor ~/.config exist yet.
        {"no data directory and no config directory",
         [](TempHome& h) {
             std::filesystem::remove_all(h.home + "/.local");
             std::filesystem::remove_all(h.config);
             h.set("XDG_CONFIG_HOME", std::nullopt);
             h.set("XDG_DATA_HOME", std::nullopt);
         },
         true, "1"},
        // Enable fails (the config directory is a file); the marker is still written.
        {"enable fails",
         [](TempHome& h) {
             std::string blocked = h.root + "/config-file";
             TempHome::write(blocked, "");
             h.set("XDG_CONFIG_HOME", blocked);
         },
         false, "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        std::string program = home.root + "/velmora";
        TempHome::write(program, "");
        AutostartService autostart({"--hidden"});
        autostart.configure({"Velmora", "com.velmora.desktop", program, {"--hidden"}});
        c.arrange(home);

        app::apply_first_launch_default("com.velmora.desktop", &autostart);

        auto entry = autostart.entry_path();
        ASSERT_TRUE(entry);
        EXPECT_EQ(TempHome::exists(*entry), c.registers);
        std::string marker = home.marker();
        if (c.marker) {
            ASSERT_TRUE(std::filesystem::is_regular_file(marker));
            EXPECT_EQ(TempHome::read(marker), *c.marker);
        } else {
            EXPECT_FALSE(std::filesystem::is_regular_file(marker));
        }
    }
}

TEST(FirstLaunch, DeletingTheMarkerMakesTheNextStartAFirstLaunch) {
    TempHome home;
    std::string program = home.root + "/velmora";
    TempHome::write(program, "");
    AutostartService autostart({"--hidden"});
    autostart.configure({"Velmora", "com.velmora.desktop", program, {"--hidden"}});

    app::apply_first_launch_default("com.velmora.desktop", &autostart);
    ASSERT_TRUE(autostart.disable().ok());  // the user unchecks "Start at login"
    app::apply_first_launch_default("com.velmora.desktop", &autostart);
    EXPECT_FALSE(autostart.is_enabled().value()) << "the user's choice stands";

    std::filesystem::remove(home.marker());
    app::apply_first_launch_default("com.velmora.desktop", &autostart);
    EXPECT_TRUE(autostart.is_enabled().value());
    EXPECT_EQ(TempHome::read(home.marker()), "1");
}

// The user unchecked "Start at login", and the marker can never be written: starts after that
// leave the user's choice alone.
TEST(FirstLaunch, AnUnwritableMarkerNeverTurnsStartAtLoginBackOn) {
    TempHome home;
    std::string program = home.root + "/velmora";
    TempHome::write(program, "");
    AutostartService autostart({"--hidden"});
    autostart.configure({"Velmora", "com.velmora.desktop", program, {"--hidden"}});
    std::string blocked = home.root + "/blocked";
    TempHome::write(blocked, "");
    home.set("XDG_DATA_HOME", blocked);

    ASSERT_TRUE(autostart.enable().ok());  // the user's own choice, then unchecked
    ASSERT_TRUE(autostart.disable().ok());
    for (int start = 0; start < 3; ++start) {
        app::apply_first_launch_default("com.velmora.desktop", &autostart);
        EXPECT_FALSE(autostart.is_enabled().value()) << "start " << start;
    }
}
