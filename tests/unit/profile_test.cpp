// Profiles: which names are accepted, how the command line names one, and every name
// derived from it, over a table of names; the default profile keeps the names it always had.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/profile_entry.h"
#include "config/app_config.h"
#include "config/profile.h"
#include "fake_platform.h"
#include "framework/app.h"
#include "services/autostart/autostart_service.h"
#include "services/single_instance/socket_path.h"
#include "temp_home.h"

namespace {

using velmora::config::choose_profile;
using velmora::config::Profile;
using velmora::config::valid_profile_name;

const std::vector<std::string> kGoodNames{
    "work", "Work", "w", "0", "9lives", "-", "_", "--hidden", "a-b", "a_b", "A-B_c-9",
    std::string(32, 'x'), std::string(32, '-'), "profile_x", "x_si", "desktop"};

TEST(ProfileName, LettersDigitsDashAndUnderscoreUpTo32) {
    for (const auto& name : kGoodNames) EXPECT_TRUE(valid_profile_name(name)) << name;
    const std::vector<std::string> bad{
        "", std::string(33, 'x'), "a b", "a.b", "a/b", "../x", "x/", ".", "..", "a\nb",
        std::string("a\0b", 3), "caf\xC3\xA9", "\xFF", "a=b", "a$b", "~", "a%b", "a'b",
        "a\"b", "a;b", "a\\b", "a*b", "\t"};
    for (const auto& name : bad) {
        EXPECT_FALSE(valid_profile_name(name)) << name;
        EXPECT_FALSE(Profile::named(name)) << name;
    }
}

TEST(Profile, DefaultKeepsTheApplicationsOwnNames) {
    const Profile profile;
    EXPECT_TRUE(profile.is_default());
    EXPECT_EQ(profile.identifier(), "com.velmora.desktop");
    EXPECT_EQ(profile.desktop_file_name(), "com.velmora.desktop.desktop");
    EXPECT_EQ(profile.socket_file_name(),
              velmora::services::single_instance::socket_file_name("com.velmora.desktop"));
    EXPECT_EQ(profile.socket_file_name(), "com_velmora_desktop_si.sock");
    EXPECT_EQ(profile.own_name("tray"), "tray");
    EXPECT_TRUE(profile.launch_args().empty());
    EXPECT_EQ(profile.autostart_args(), std::vector<std::string>{"--hidden"});
}

TEST(Profile, NamedProfileDerivesEverythingFromItsName) {
    const auto work = Profile::named("work");
    ASSERT_TRUE(work);
    EXPECT_FALSE(work->is_default());
    EXPECT_EQ(work->name(), "work");
    EXPECT_EQ(work->identifier(), "com.velmora.desktop.profile_work");
    EXPECT_EQ(work->desktop_file_name(), "com.velmora.desktop.profile_work.desktop");
    EXPECT_EQ(work->socket_file_name(), "com_velmora_desktop_profile_work_si.sock");
    EXPECT_EQ(work->own_name("tray"), "tray_profile_work");
    EXPECT_EQ(work->launch_args(), (std::vector<std::string>{"--profile", "work"}));
    EXPECT_EQ(work->autostart_args(),
              (std::vector<std::string>{"--hidden", "--profile", "work"}));
}

// Whatever name is allowed, what derives from it is valid where it is used, and no two
// names (nor a name and the default) share a file, a socket or an id.
TEST(Profile, DerivedNamesAreValidAndDistinctForEveryAllowedName) {
    std::set<std::string> ids{Profile().identifier()};
    std::set<std::string> sockets{Profile().socket_file_name()};
    for (const auto& name : kGoodNames) {
        const auto profile = Profile::named(name);
        ASSERT_TRUE(profile) << name;
        const std::string id = profile->identifier();
        EXPECT_TRUE(g_application_id_is_valid(id.c_str())) << id;
        EXPECT_TRUE(g_dbus_is_name(id.c_str()) && !g_dbus_is_unique_name(id.c_str())) << id;
        EXPECT_LE(id.size(), 255u);
        // A desktop-file id is the file name; it must stay one path element.
        EXPECT_EQ(profile->desktop_file_name().find('/'), std::string::npos);
        const std::string socket = profile->socket_file_name();
        EXPECT_EQ(socket.find('/'), std::string::npos);
        // Fits a socket address inside a usual runtime directory.
        EXPECT_TRUE(velmora::services::single_instance::socket_path_named("/run/user/4294967294",
                                                                          socket))
            << socket;
        EXPECT_TRUE(ids.insert(id).second) << "shared id " << id;
        EXPECT_TRUE(sockets.insert(socket).second) << "shared socket " << socket;
    }
}

TEST(ProfileChoice, ReadsBothFormsAndLeavesOtherArgumentsAlone) {
    struct Case {
        std::vector<std::string> args;
        std::string profile;  // "" = default
    };
    const std::vector<Case> cases{
        {{"velmora"}, ""},
        {{"velmora", "--hidden"}, ""},
        {{"velmora", "--profile", "work"}, "work"},
        {{"velmora", "--profile=work"}, "work"},
        {{"velmora", "--hidden", "--profile", "work"}, "work"},
        {{"velmora", "--profile", "work", "--hidden"}, "work"},
        {{"velmora", "--profile", "work", "--profile=work"}, "work"},
        {{"velmora", "--unknown", "--profiles=x", "-profile", "x"}, ""},
        // The value is the next argument, whatever it looks like.
        {{"velmora", "--profile", "--hidden"}, "--hidden"},
        // The program path is not an option.
        {{"--profile=x"}, ""},
    };
    for (const auto& c : cases) {
        const auto choice = choose_profile(c.args);
        ASSERT_TRUE(choice.profile) << c.args.back();
        EXPECT_EQ(choice.profile->name(), c.profile) << c.args.back();
    }
}

TEST(ProfileChoice, RefusesWhatNamesNoUsableProfile) {
    auto missing = choose_profile({"velmora", "--hidden", "--profile"});
    EXPECT_FALSE(missing.profile);
    EXPECT_TRUE(missing.missing_name);

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"velmora", "--profile", "../etc"},
          {"velmora", "--profile=a b"},
          {"velmora", "--profile="},
          {"velmora", "--profile", ""},
          {"velmora", "--profile", std::string(33, 'a')}}) {
        auto bad = choose_profile(args);
        EXPECT_FALSE(bad.profile) << args.back();
        EXPECT_FALSE(bad.missing_name);
        EXPECT_FALSE(bad.repeated);
    }
    EXPECT_EQ(choose_profile({"velmora", "--profile=../etc"}).bad_name, "../etc");

    auto two = choose_profile({"velmora", "--profile", "work", "--profile=home"});
    EXPECT_FALSE(two.profile);
    EXPECT_TRUE(two.repeated);
}

TEST(ProfileConfig, DefaultRecordIsUnchangedAndAProfileRenamesItsOwnOnly) {
    const auto plain = velmora::config::build_app_config();
    EXPECT_EQ(plain->identifier, "com.velmora.desktop");
    EXPECT_EQ(plain->desktop_id, "com.velmora.desktop");
    EXPECT_EQ(plain->display_name, "Velmora");
    EXPECT_TRUE(plain->profile.is_default());

    const auto work = velmora::config::build_app_config(*Profile::named("work"));
    EXPECT_EQ(work->identifier, "com.velmora.desktop.profile_work");
    EXPECT_EQ(work->desktop_id, "com.velmora.desktop.profile_work");
    EXPECT_EQ(work->display_name, "Velmora (profile work)");
    // What every profile shares: the product, its icon and the service it shows.
    EXPECT_EQ(work->product_name, "Velmora");
    EXPECT_EQ(work->icon_name, "com.velmora.desktop");
    EXPECT_EQ(work->web_service.start_url, plain->web_service.start_url);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The Exec line of a desktop entry as a launcher splits it.
std::vector<std::string> exec_argv(const std::string& entry) {
    GKeyFile* file = g_key_file_new();
    std::vector<std::string> out;
    if (g_key_file_load_from_data(file, entry.data(), entry.size(), G_KEY_FILE_NONE, nullptr)) {
        gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
        gint argc = 0;
        gchar** argv = nullptr;
        if (exec && g_shell_parse_argv(exec, &argc, &argv, nullptr)) {
            for (gint i = 0; i < argc; ++i) out.emplace_back(argv[i]);
            g_strfreev(argv);
        }
        g_free(exec);
    }
    g_key_file_free(file);
    return out;
}

std::string key(const std::string& entry, const char* name) {
    GKeyFile* file = g_key_file_new();
    std::string value;
    if (g_key_file_load_from_data(file, entry.data(), entry.size(), G_KEY_FILE_NONE, nullptr)) {
        gchar* v = g_key_file_get_string(file, "Desktop Entry", name, nullptr);
        if (v) value = v;
        g_free(v);
    }
    g_key_file_free(file);
    return value;
}

TEST(ProfileConfig, StartAtLoginStartsTheSameProfileHidden) {
    using velmora::services::autostart::AutostartService;
    velmora::testing::TempHome home;
    velmora::framework::AppBuilder builder(std::make_unique<velmora::testing::FakePlatform>());
    builder.service(std::make_unique<AutostartService>(std::vector<std::string>{"--hidden"}));
    auto app = builder.build(velmora::config::build_app_config(*Profile::named("my-work_2")), 0,
                             nullptr);
    ASSERT_TRUE(app.ok()) << app.error();
    auto* service = app.value()->service<AutostartService>("autostart");
    ASSERT_TRUE(service->enable());
    const std::string entry =
        read_file(home.config + "/autostart/com.velmora.desktop.profile_my-work_2.desktop");
    const auto argv = exec_argv(entry);
    ASSERT_EQ(argv.size(), 4u) << entry;
    EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.end()),
              (std::vector<std::string>{"--hidden", "--profile", "my-work_2"}));
    EXPECT_EQ(key(entry, "Name"), "Velmora (profile my-work_2)");
    // The default profile's entry is another file, left alone.
    EXPECT_FALSE(std::filesystem::exists(home.autostart_entry()));
}

TEST(ProfileEntry, AProfileGetsItsOwnApplicationEntryAndTheDefaultNone) {
    velmora::testing::TempHome home;
    const auto plain = velmora::config::build_app_config();
    EXPECT_FALSE(velmora::app::profile_entry_path(*plain));
    velmora::app::write_profile_entry(*plain);
    EXPECT_FALSE(std::filesystem::exists(home.data + "/applications"));

    const auto work = velmora::config::build_app_config(*Profile::named("work"));
    const std::string path = home.data + "/applications/com.velmora.desktop.profile_work.desktop";
    EXPECT_EQ(velmora::app::profile_entry_path(*work), path);
    velmora::app::write_profile_entry(*work);
    const std::string entry = read_file(path);
    const auto argv = exec_argv(entry);
    ASSERT_EQ(argv.size(), 3u) << entry;
    EXPECT_EQ(argv[0], std::filesystem::canonical("/proc/self/exe").string());
    EXPECT_EQ(argv[1], "--profile");
    EXPECT_EQ(argv[2], "work");
    EXPECT_EQ(key(entry, "Name"), "Velmora (profile work)");
    EXPECT_EQ(key(entry, "StartupWMClass"), "com.velmora.desktop.profile_work");
    EXPECT_EQ(key(entry, "Icon"), "com.velmora.desktop");
    EXPECT_EQ(key(entry, "Type"), "Application");

    // An entry that says something else (the program moved) is written again.
    velmora::testing::TempHome::write(path, "[Desktop Entry]\nExec=/old/velmora --profile work\n");
    velmora::app::write_profile_entry(*work);
    EXPECT_EQ(read_file(path), entry);
}

// Whatever name is allowed (one that reads as an option, "-", a digit first), its menu entry
// starts that very profile and names its own window class.
TEST(ProfileEntry, EveryAllowedNameGetsAnEntryThatStartsThatProfile) {
    const std::string program = "/opt/Velmora Chat/bin/velmora";
    for (const auto& name : kGoodNames) {
        const auto config = velmora::config::build_app_config(*Profile::named(name));
        const std::string entry = velmora::app::profile_entry_text(*config, program);
        EXPECT_EQ(exec_argv(entry), (std::vector<std::string>{program, "--profile", name}))
            << entry;
        EXPECT_EQ(key(entry, "StartupWMClass"), config->identifier) << entry;
        EXPECT_EQ(key(entry, "Name"), "Velmora (profile " + name + ")") << entry;
        // What a launch reads from that command line is this profile again.
        EXPECT_EQ(choose_profile(exec_argv(entry)).profile, Profile::named(name)) << entry;
    }
}

}  // namespace
