/*
 * Checks how the program registers itself to start at login, from the text of the entry up to the
 * commands a page can send. The renderer tests compare exact strings and, for desktop entries,
 * read them back with GLib as a launcher would. The service tests work on real files in a
 * TempHome, which also supplies the environment variables that decide the folder, so it has to
 * exist before the service is used. A service is given its settings either by configure or by
 * being built into an app, and is then driven through enable, is_enabled and disable.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "config/app_config.h"
#include "fake_platform.h"
#include "framework/app.h"
#include "services/autostart/autostart_service.h"
#include "services/autostart/desktop_entry.h"
#include "services/autostart/launch_agent.h"
#include "temp_home.h"

using namespace velmora;
using namespace velmora::services::autostart;
using velmora::testing::TempHome;

namespace {

// The first two values look alike but serve different files: the name labels the launch agent, and
// the identifier names the desktop entry's file.
AutostartSettings settings_for(std::string path) {
    return {"Velmora", "com.velmora.desktop", std::move(path), {"--hidden"}};
}

// A real file standing in for the executable, so enable's existence check passes.
std::string make_program(const TempHome& home, const std::string& name = "velmora") {
    // The program sits apart from the autostart folder, so it does not disturb the test that
    // counts the files there.
    std::string dir = home.root + "/opt";
    std::filesystem::create_directories(dir);
    std::string path = dir + "/" + name;
    TempHome::write(path, "#!/bin/sh\n");
    return path;
}

}  // namespace

TEST(LaunchAgent, RendersTheExactBytesWithEscapedValues) {
    // The path has &, < and > in it, so the comparison also shows that the values are escaped when
    // put into the list. The expected text ends without a newline.
    auto settings = settings_for("/Applications/R&D <new>.app/Contents/MacOS/Velmora");
    std::string expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n"
        "  <dict>\n"
        "  <key>Label</key>\n"
        "  <string>Velmora</string>\n"
        "  <key>AssociatedBundleIdentifiers</key>\n"
        "  <array></array>\n"
        "  <key>ProgramArguments</key>\n"
        "  <array><string>/Applications/R&amp;D &lt;new&gt;.app/Contents/MacOS/Velmora</string>"
        "<string>--hidden</string></array>\n"
        "  <key>RunAtLoad</key>\n"
        "  <true/>\n"
        "  </dict>\n"
        "</plist>";
    EXPECT_EQ(render_launch_agent(settings), expected);
    EXPECT_EQ(launch_agent_file_name("Velmora"), "Velmora.plist");
}

TEST(LaunchAgent, XmlEscapesEveryMarkupCharacter) {
    // Each character must be escaped once. Replacing & after < would turn the fresh &lt; into
    // &amp;lt;.
    EXPECT_EQ(xml_escape(R"(a&b<c>d"e'f)"), "a&amp;b&lt;c&gt;d&quot;e&apos;f");
    EXPECT_EQ(xml_escape("/plain/path"), "/plain/path");
}

TEST(DesktopEntry, RendersAValidAutostartEntry) {
    EXPECT_EQ(render_desktop_entry(settings_for("/opt/velmora/velmora")),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Velmora\n"
              "Exec=\"/opt/velmora/velmora\" --hidden\n"
              "Terminal=false\n"
              "X-GNOME-Autostart-enabled=true\n");
    // The suffix is added even though the identifier already ends in ".desktop", hence the doubled
    // ending.
    EXPECT_EQ(desktop_entry_file_name("com.velmora.desktop"), "com.velmora.desktop.desktop");
}

// Each path must come back unchanged through the two layers a launcher applies: the key
// file's string unescaping, then the Exec argument rules ("%%" and shell-like quoting).
TEST(DesktopEntry, ExecQuotingRoundTripsAwkwardPaths) {
    struct Case {
        std::string path;
        std::string exec;  // as written in the file
    };
    // The layers are applied in the reverse order when writing. A quote in the path becomes \" by
    // the Exec rules, then the key file doubles the backslash, giving \\". A backslash is doubled
    // twice and ends up as four. A tab is touched by the key file layer only and becomes \t.
    std::vector<Case> cases{
        {"/opt/velmora/velmora", R"("/opt/velmora/velmora" --hidden)"},
        {"/opt/my app/velmora", R"("/opt/my app/velmora" --hidden)"},
        {"/opt/a\"b/velmora", R"("/opt/a\\"b/velmora" --hidden)"},
        {"/opt/a\\b/velmora", R"("/opt/a\\\\b/velmora" --hidden)"},
        {"/opt/$HOME/velmora", R"("/opt/\\$HOME/velmora" --hidden)"},
        {"/opt/`id`/velmora", R"("/opt/\\`id\\`/velmora" --hidden)"},
        {"/opt/100%/velmora %u", R"("/opt/100%%/velmora %%u" --hidden)"},
        {"/opt/it's;here/velmora", R"("/opt/it's;here/velmora" --hidden)"},
        {"/opt/tab\there", R"("/opt/tab\there" --hidden)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string entry = render_desktop_entry(settings_for(c.path));
        // The newlines on both sides make this match the whole line, so nothing extra may follow
        // the arguments.
        EXPECT_NE(entry.find("\nExec=" + c.exec + "\n"), std::string::npos) << entry;

        GKeyFile* file = g_key_file_new();
        ASSERT_TRUE(
            g_key_file_load_from_data(file, entry.data(), entry.size(), G_KEY_FILE_NONE, nullptr));
        // This call undoes the first layer, the key file's escapes, and returns a new string that
        // the test frees.
        gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
        ASSERT_NE(exec, nullptr);
        std::string unescaped;
        // Joins each "%%" into one "%" by skipping the second. A single "%u" would pass through
        // unchanged and still equal the path, so a missed doubling is caught by the text
        // comparison above, not by this round trip.
        for (const char* p = exec; *p; ++p) {
            unescaped += *p;
            if (p[0] == '%' && p[1] == '%') ++p;
        }
        gint argc = 0;
        gchar** argv = nullptr;
        // Shell parsing undoes the quotes and the backslashes inside them. A path with a space
        // that was left unquoted would give more than two arguments.
        ASSERT_TRUE(g_shell_parse_argv(unescaped.c_str(), &argc, &argv, nullptr));
        ASSERT_EQ(argc, 2);
        EXPECT_EQ(std::string(argv[0]), c.path);
        EXPECT_EQ(std::string(argv[1]), "--hidden");
        g_strfreev(argv);
        g_free(exec);
        g_key_file_free(file);
    }
}

TEST(DesktopEntry, StringValuesEscapeControlsAndLeadingSpace) {
    // Only the leading space becomes \s, because a key file reader drops blanks after the equals
    // sign. The trailing space is written as it is.
    EXPECT_EQ(escape_string_value(" a\\b\nc\td\re "), "\\sa\\\\b\\nc\\td\\re ");
    EXPECT_EQ(quote_exec_argument("--hidden"), "--hidden");
    EXPECT_EQ(quote_exec_argument("50%"), "50%%");
    // Without the quotes an empty argument would vanish from the command line.
    EXPECT_EQ(quote_exec_argument(""), "\"\"");
}

TEST(AutostartService, EnableWritesTheEntryAndDisableRemovesIt) {
    TempHome home;
    AutostartService service({"--hidden"});
    service.configure(settings_for(make_program(home)));

    ASSERT_FALSE(service.is_enabled().value());
    ASSERT_TRUE(service.enable().ok());
    ASSERT_TRUE(service.enable().ok()) << "a second enable rewrites the same entry";
    EXPECT_TRUE(service.is_enabled().value());
    // Compared with a fresh rendering of the service's own settings, so the second enable must
    // have replaced the text and not added to it.
    EXPECT_EQ(TempHome::read(home.autostart_entry()), render_desktop_entry(service.settings()));
    // Nothing but the entry: the temporary file went with the rename.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.config + "/autostart"), {}),
              1);

    ASSERT_TRUE(service.disable().ok());
    EXPECT_FALSE(TempHome::exists(home.autostart_entry()));
    EXPECT_FALSE(service.is_enabled().value());
    EXPECT_TRUE(service.disable().ok()) << "disable without an entry succeeds";
}

TEST(AutostartService, FollowsXdgConfigHomeOrFallsBackUnderHome) {
    TempHome home;
    // With the variable unset the folder must come from HOME.
    home.set("XDG_CONFIG_HOME", std::nullopt);
    AutostartService service({"--hidden"});
    service.configure(settings_for(make_program(home)));
    ASSERT_TRUE(service.enable().ok());
    EXPECT_TRUE(TempHome::exists(home.home + "/.config/autostart/com.velmora.desktop.desktop"));

    std::string elsewhere = home.root + "/elsewhere";
    std::filesystem::create_directories(elsewhere);
    home.set("XDG_CONFIG_HOME", elsewhere);
    // The first entry still lies under ~/.config, yet the same service now answers false. The
    // folder therefore has to be worked out at each call and not kept from configure.
    EXPECT_FALSE(service.is_enabled().value());
    ASSERT_TRUE(service.enable().ok());
    EXPECT_TRUE(TempHome::exists(elsewhere + "/autostart/com.velmora.desktop.desktop"));
}

TEST(AutostartService, MakesTheFolderWithItsMissingParents) {
    struct Case {
        const char* name;
        // Runs after configure and just before enable, so it may remove or replace folders that
        // the fixture has already made.
        std::function<std::string(TempHome&)> arrange;  // returns the expected folder
        std::optional<std::string> error;               // nullopt: enable succeeds
    };
    const Case cases[] = {
        {"config directory exists", [](TempHome& h) { return h.config + "/autostart"; },
         std::nullopt},
        {"no ~/.config at all",
         [](TempHome& h) {
             std::filesystem::remove_all(h.config);
             h.set("XDG_CONFIG_HOME", std::nullopt);
             return h.home + "/.config/autostart";
         },
         std::nullopt},
        {"XDG_CONFIG_HOME names folders not made yet",
         [](TempHome& h) {
             h.set("XDG_CONFIG_HOME", h.root + "/a/b/config");
             return h.root + "/a/b/config/autostart";
         },
         std::nullopt},
        {"the config directory is a file",
         [](TempHome& h) {
             // A plain file stands where a parent folder is needed, so creating anything below it
             // fails.
             TempHome::write(h.root + "/config-file", "");
             h.set("XDG_CONFIG_HOME", h.root + "/config-file");
             return h.root + "/config-file/autostart";
         },
         "Not a directory"},
        {"the autostart folder is a file",
         [](TempHome& h) {
             TempHome::write(h.config + "/autostart", "");
             return h.config + "/autostart";
         },
         "Not a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new home for each case, because arrange changes both the folders and the environment.
        TempHome home;
        AutostartService service({"--hidden"});
        service.configure(settings_for(make_program(home)));
        const std::string folder = c.arrange(home);
        Status status = service.enable();
        if (c.error) {
            ASSERT_FALSE(status.ok());
            EXPECT_EQ(status.error(), *c.error);
            // After the failed enable, asking for the state must still give a plain false and not
            // an error, even though the path leads through a file.
            EXPECT_FALSE(service.is_enabled().value());
            continue;
        }
        ASSERT_TRUE(status.ok()) << status.error();
        EXPECT_TRUE(std::filesystem::is_directory(folder));
        EXPECT_TRUE(TempHome::exists(folder + "/com.velmora.desktop.desktop"));
        EXPECT_TRUE(service.is_enabled().value());
    }
}

TEST(AutostartService, AConfigDirectoryMadeForTheUserIsPrivate) {
    TempHome home;
    // The folder has to be gone first; one that already exists would keep its own mode and prove
    // nothing.
    std::filesystem::remove_all(home.config);
    home.set("XDG_CONFIG_HOME", std::nullopt);
    AutostartService service({"--hidden"});
    service.configure(settings_for(make_program(home)));
    ASSERT_TRUE(service.enable().ok());
    struct stat st {};
    ASSERT_EQ(::stat(home.config.c_str(), &st), 0);
    // The mask drops the file type bits. A folder made with mode 0777 under the common umask 022
    // would come out as 0755 and fail here.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(AutostartService, AnyFileOfTheRightNameCounts) {
    TempHome home;
    AutostartService service({"--hidden"});
    service.configure(settings_for(make_program(home)));
    std::filesystem::create_directories(home.config + "/autostart");
    // Only the presence of the file decides. Neither an empty nor a malformed entry may be taken
    // for a missing one, and disable must remove both.
    for (std::string content : {"", "not a desktop entry at all\n"}) {
        TempHome::write(home.autostart_entry(), content);
        EXPECT_TRUE(service.is_enabled().value());
        ASSERT_TRUE(service.disable().ok());
        EXPECT_FALSE(TempHome::exists(home.autostart_entry()));
    }
}

TEST(AutostartService, EnableRefusesAMissingOrRelativeProgram) {
    TempHome home;
    std::string program = make_program(home);
    std::string moved = program + ".moved";
    // Renaming leaves the folder in place, so only the program itself is missing.
    std::filesystem::rename(program, moved);
    struct Case {
        std::string path;
        std::string error;
    };
    // The empty path is not absolute either but gets the "doesn't exist" text, so existence is
    // checked first. "." does exist, and so reaches the second check.
    std::vector<Case> cases{
        {program, "app path doesn't exist: " + program},
        {"", "app path doesn't exist: "},
        {".", "app path is not absolute: ."},
    };
    for (const auto& c : cases) {
        AutostartService service({"--hidden"});
        service.configure(settings_for(c.path));
        auto status = service.enable();
        ASSERT_FALSE(status.ok()) << c.path;
        EXPECT_EQ(status.error(), c.error);
        // A refused enable must stop before writing, or a login entry would point at a program
        // that cannot be started.
        EXPECT_FALSE(TempHome::exists(home.autostart_entry()));
    }

    // The other two operations do not look at the program.
    AutostartService service({"--hidden"});
    service.configure(settings_for(program));
    std::filesystem::create_directories(home.config + "/autostart");
    TempHome::write(home.autostart_entry(), "x");
    EXPECT_TRUE(service.is_enabled().value());
    EXPECT_TRUE(service.disable().ok());
    EXPECT_FALSE(service.is_enabled().value());
}

TEST(AutostartService, DisableReportsARemovalThatFails) {
    TempHome home;
    AutostartService service({"--hidden"});
    service.configure(settings_for(make_program(home)));
    // A directory of the entry's name counts as registered but cannot be unlinked.
    std::filesystem::create_directories(home.autostart_entry());
    // The check is for anything at that path, not for a regular file.
    EXPECT_TRUE(service.is_enabled().value());
    auto status = service.disable();
    ASSERT_FALSE(status.ok());
    // This is the Linux text for unlinking a directory; other systems may report a different
    // error.
    EXPECT_EQ(status.error(), "Is a directory");
}

TEST(AutostartService, InitializeTakesTheCanonicalExecutableAndConfiguration) {
    TempHome home;
    framework::AppBuilder builder(std::make_unique<velmora::testing::FakePlatform>());
    builder.service(std::make_unique<AutostartService>(std::vector<std::string>{"--hidden"}));
    // Building the app is what initializes the service here; configure is not called, so the
    // settings checked below come from the app configuration and the running process.
    auto app = builder.build(config::build_app_config(), 0, nullptr);
    ASSERT_TRUE(app.ok()) << app.error();
    auto* service = app.value()->service<AutostartService>("autostart");
    ASSERT_NE(service, nullptr);
    const auto& s = service->settings();
    EXPECT_EQ(s.name, "Velmora");
    EXPECT_EQ(s.identifier, "com.velmora.desktop");
    EXPECT_EQ(s.args, std::vector<std::string>{"--hidden"});
    // /proc/self/exe is the kernel's link to the running binary, so the stored path does not
    // depend on argv, which is empty here.
    EXPECT_EQ(s.program_path, std::filesystem::canonical("/proc/self/exe").string());
    // Guards against storing the link's own name, "exe". It is tied to the name of the test binary
    // and has to change with it.
    EXPECT_EQ(std::filesystem::path(s.program_path).filename(), "velmora_unit_tests");
}

TEST(AutostartService, PageCommandsAnswerWithValuesOrErrorTexts) {
    TempHome home;
    framework::AppBuilder builder(std::make_unique<velmora::testing::FakePlatform>());
    builder.service(std::make_unique<AutostartService>(std::vector<std::string>{"--hidden"}));
    auto built = builder.build(config::build_app_config(), 0, nullptr);
    ASSERT_TRUE(built.ok());
    auto& app = *built.value();
    auto* service = app.service<AutostartService>("autostart");
    nlohmann::json args = nlohmann::json::object();
    // The result has two levels: an empty optional means the command is not one of this service's,
    // while a filled one holds success or an error. That is why the checks below test r before
    // r->ok().
    auto call = [&](const std::string& command) {
        return service->handle_command(app, {command, args, "main", nullptr});
    };

    auto r = call("is_enabled");
    ASSERT_TRUE(r && r->ok());
    EXPECT_EQ(r->value(), false);
    r = call("enable");
    ASSERT_TRUE(r && r->ok());
    // Commands with nothing to return answer with JSON null.
    EXPECT_TRUE(r->value().is_null());
    EXPECT_EQ(call("is_enabled")->value(), true);
    r = call("disable");
    ASSERT_TRUE(r && r->ok());
    EXPECT_TRUE(r->value().is_null());
    EXPECT_FALSE(call("unknown").has_value());

    // A copy, since auto drops the reference; the service sees the new path only once configure is
    // called again.
    auto moved = service->settings();
    moved.program_path = home.root + "/gone";
    service->configure(moved);
    r = call("enable");
    ASSERT_TRUE(r && !r->ok());
    // A refused command carries its text as the JSON value, so it is read with value() here, where
    // the Status of a direct enable uses error().
    EXPECT_EQ(r->value(), "app path doesn't exist: " + moved.program_path);
}
