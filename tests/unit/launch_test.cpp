// The launcher's side: where it finds the GUI library, what the loader's errors look like,
// and the claim it made passing whole to the service in the library.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "framework/app.h"
#include "launch/gui_entry.h"
#include "launch/gui_library.h"
#include "services/single_instance/instance_claim.h"
#include "services/single_instance/launch_check.h"
#include "services/single_instance/single_instance_service.h"

using namespace velmora;
using namespace velmora::launch;
using namespace velmora::services::single_instance;
namespace fs = std::filesystem;

namespace {

struct TempDir {
    std::string path;
    TempDir() {
        char name[] = "/tmp/vlaunch-XXXXXX";
        path = ::mkdtemp(name);
    }
    ~TempDir() { fs::remove_all(path); }
};

void write_file(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A shared library that is certainly on this machine and has no entry point of ours.
std::string some_other_library() {
    Dl_info info{};
    EXPECT_NE(::dladdr(reinterpret_cast<void*>(&::dladdr), &info), 0);
    return info.dli_fname ? info.dli_fname : "";
}

}  // namespace

TEST(GuiLibraryPath, InstalledPrefixFirstElseBesideTheExecutable) {
    TempDir tmp;
    fs::create_directories(tmp.path + "/usr/bin");
    fs::create_directories(tmp.path + "/usr/lib/velmora");
    fs::create_directories(tmp.path + "/opt/velmora/libexec/bin");
    fs::create_directories(tmp.path + "/opt/velmora/lib/velmora");
    fs::create_directories(tmp.path + "/build/lib/velmora");
    fs::create_directories(tmp.path + "/bare");
    const InstallLayout usual{"../lib/velmora", "../share/locale", "lib/velmora"};
    // An installation with the program two levels down and the catalogs elsewhere.
    const InstallLayout custom{"../../lib/velmora", "../../share/velmora/locale", "lib/velmora"};
    struct Case {
        std::string executable;
        const InstallLayout& layout;
        std::string library;
        std::string catalogs;
    } cases[] = {
        {tmp.path + "/usr/bin/velmora", usual,
         tmp.path + "/usr/bin/../lib/velmora/libvelmora-gui.so",
         tmp.path + "/usr/bin/../share/locale"},
        {tmp.path + "/opt/velmora/libexec/bin/velmora", custom,
         tmp.path + "/opt/velmora/libexec/bin/../../lib/velmora/libvelmora-gui.so",
         tmp.path + "/opt/velmora/libexec/bin/../../share/velmora/locale"},
        // The same program with the usual layout would not find its parts: nothing at
        // bin/../lib/velmora, so it takes itself for a build tree.
        {tmp.path + "/opt/velmora/libexec/bin/velmora", usual,
         tmp.path + "/opt/velmora/libexec/bin/lib/velmora/libvelmora-gui.so",
         tmp.path + "/opt/velmora/libexec/bin/locale"},
        // The build tree: the library and the catalogs are built beside the program.
        {tmp.path + "/build/velmora", usual, tmp.path + "/build/lib/velmora/libvelmora-gui.so",
         tmp.path + "/build/locale"},
        {tmp.path + "/build/velmora", custom, tmp.path + "/build/lib/velmora/libvelmora-gui.so",
         tmp.path + "/build/locale"},
        // Neither directory: the build-tree form, which the loader then reports as missing.
        {tmp.path + "/bare/velmora", usual, tmp.path + "/bare/lib/velmora/libvelmora-gui.so",
         tmp.path + "/bare/locale"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(gui_library_path(c.executable, c.layout), c.library) << c.executable;
        EXPECT_EQ(locale_dir(c.executable, c.layout), c.catalogs) << c.executable;
    }
}

TEST(GuiLibraryPath, OwnExecutableIsTheResolvedRunningProgram) {
    auto path = own_executable_path();
    ASSERT_TRUE(path);
    EXPECT_EQ(path.value(), fs::canonical("/proc/self/exe").string());
    EXPECT_EQ(path.value().front(), '/');
}

TEST(LoadGuiLibrary, ErrorsCarryTheLoadersText) {
    TempDir tmp;
    const std::string garbage = tmp.path + "/garbage.so";
    write_file(garbage, std::string(4096, 'x'));
    const std::string empty = tmp.path + "/empty.so";
    write_file(empty, "");
    struct Case {
        std::string path;
        std::string expected;
    } cases[] = {
        {tmp.path + "/missing.so", "missing.so: cannot open shared object file"},
        {garbage, "garbage.so: invalid ELF header"},
        {empty, "empty.so: file too short"},
        {some_other_library(), "undefined symbol: velmora_gui_main"},
    };
    for (const auto& c : cases) {
        auto loaded = load_gui_library(c.path);
        ASSERT_FALSE(loaded) << c.path;
        EXPECT_NE(loaded.error().find(c.expected), std::string::npos)
            << c.path << ": " << loaded.error();
    }
}

// The launcher claims, passes the claim as plain values, and the service in the library
// listens on that very socket: a later launch hands over to it.
TEST(GuiLaunch, TheLaunchersClaimIsTheOneTheServiceListensOn) {
    TempDir tmp;
    const std::string path = tmp.path + "/app_si.sock";
    const std::string message("/\0\0/usr/bin/velmora", 19);
    LaunchCheck made{path, check_instance(path, message)};
    ASSERT_EQ(made.result.outcome, CheckOutcome::first);
    const ino_t claimed = made.result.claim->parts().socket_inode;

    std::vector<std::string> args{"/usr/bin/velmora", "--hidden"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    const VelmoraGuiLaunch gui = to_gui_launch(made, 2, argv.data());
    EXPECT_FALSE(made.result.claim.has_value());  // no longer the launcher's to release
    EXPECT_EQ(gui.version, kGuiLaunchVersion);
    EXPECT_EQ(gui.first_instance, 1);
    EXPECT_EQ(gui.socket_inode, claimed);
    EXPECT_EQ(std::string(gui.socket_path), path);

    std::vector<std::string> handed;
    std::mutex mutex;
    std::condition_variable arrived;
    auto platform = std::make_unique<velmora::testing::FakePlatform>();
    framework::AppBuilder builder(std::move(platform));
    auto service = std::make_unique<SingleInstanceService>(
        "com.velmora.desktop",
        [&](framework::App&, std::vector<std::string> a, std::string, std::string) {
            std::lock_guard lock(mutex);
            handed.push_back(a.back());
            arrived.notify_all();
            return true;
        },
        from_gui_launch(gui));
    auto* raw = service.get();
    builder.service(std::move(service));
    auto app = builder.build(std::make_shared<framework::AppContext>(), gui.argc, gui.argv);
    ASSERT_TRUE(app);
    EXPECT_EQ(raw->role(), InstanceRole::first);
    EXPECT_EQ(raw->socket_path(), path);

    EXPECT_EQ(check_instance(path, std::string("/\0\0velmora\0later", 16)).outcome,
              CheckOutcome::handed_over);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(
            arrived.wait_for(lock, std::chrono::seconds(20), [&] { return !handed.empty(); }));
        EXPECT_EQ(handed, std::vector<std::string>{"later"});
    }
    app.value()->resources().release_all();
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
    EXPECT_EQ(check_instance(path, message).outcome, CheckOutcome::first);  // lock free again
}

TEST(GuiLaunch, ACheckThatFoundNoWayToListenIsNotMadeAgain) {
    TempDir tmp;
    LaunchCheck made;  // no path could be formed
    std::vector<char*> argv{const_cast<char*>("/usr/bin/velmora")};
    const VelmoraGuiLaunch gui = to_gui_launch(made, 1, argv.data());
    EXPECT_EQ(gui.first_instance, 0);
    EXPECT_EQ(gui.listen_fd, -1);
    EXPECT_EQ(gui.lock_fd, -1);

    // Even where a check would claim, the service keeps the launcher's answer.
    const std::string saved = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
    ::setenv("XDG_RUNTIME_DIR", tmp.path.c_str(), 1);
    framework::AppBuilder builder(std::make_unique<velmora::testing::FakePlatform>());
    auto service = std::make_unique<SingleInstanceService>(
        "com.velmora.desktop",
        [](framework::App&, std::vector<std::string>, std::string, std::string) { return true; },
        from_gui_launch(gui));
    auto* raw = service.get();
    builder.service(std::move(service));
    auto app = builder.build(std::make_shared<framework::AppContext>(), gui.argc, gui.argv);
    ASSERT_TRUE(app);
    EXPECT_EQ(raw->role(), InstanceRole::without_handoff);
    EXPECT_TRUE(fs::is_empty(tmp.path));
    if (saved.empty())
        ::unsetenv("XDG_RUNTIME_DIR");
    else
        ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
}
