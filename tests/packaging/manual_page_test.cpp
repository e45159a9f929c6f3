// The manual page the build installs lists the options --help lists, both written from the
// program's one table, and it is compressed the way Debian keeps manual pages.
#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

#include "app/first_launch.h"
#include "app/user_settings.h"
#include "config/app_config.h"
#include "launch/command_line.h"
#include "services/window_state/window_state_service.h"

namespace {

std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string gunzip(const std::string& path) {
    gzFile file = gzopen(path.c_str(), "rb");
    EXPECT_NE(file, nullptr) << path;
    if (!file) return {};
    std::string out;
    char buffer[4096];
    for (int n; (n = gzread(file, buffer, sizeof buffer)) > 0;) out.append(buffer, n);
    gzclose(file);
    return out;
}

// The lines of the section `.SH <name>`, up to the next section.
std::string section(const std::string& page, const std::string& name) {
    std::istringstream lines(page);
    std::string line, body;
    bool inside = false;
    while (std::getline(lines, line)) {
        if (line.starts_with(".SH ")) {
            inside = line == ".SH " + name;
            continue;
        }
        if (inside) body += line + "\n";
    }
    return body;
}

// The option names a text lists: each word that begins with "--" (roff's "\-\-" unescaped).
std::set<std::string> options_named_in(std::string text) {
    for (std::size_t at; (at = text.find("\\-")) != std::string::npos;) text.replace(at, 2, "-");
    std::set<std::string> names;
    std::istringstream words(text);
    for (std::string word; words >> word;) {
        word.erase(0, word.find_first_not_of("\"("));
        if (!word.starts_with("--")) continue;
        names.insert(
            word.substr(0, word.find_first_not_of("-abcdefghijklmnopqrstuvwxyz0123456789")));
    }
    return names;
}

}  // namespace

TEST(ManualPage, ItsOptionsAreTheTableOfHelp) {
    const std::string page = read_bytes(VELMORA_MAN_PAGE);
    const std::string options = section(page, "OPTIONS");
    // Written from the table, as it is now.
    EXPECT_NE(options.find(velmora::launch::manual_options()), std::string::npos) << options;

    std::set<std::string> table;
    for (const auto& option : velmora::launch::command_line_options()) table.emplace(option.name);
    // Only those options, and --help lists the same ones.
    EXPECT_EQ(options_named_in(options), table);
    const std::string help = velmora::launch::help_text(+[](const char* m) { return m; });
    EXPECT_EQ(options_named_in(help), table);
}

TEST(ManualPage, HasEverySectionAndTheProgramsVersion) {
    const std::string page = read_bytes(VELMORA_MAN_PAGE);
    for (const char* name : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "FILES", "ENVIRONMENT",
                             "EXIT STATUS", "SEE ALSO"})
        EXPECT_NE(page.find(std::string("\n.SH ") + name + "\n"), std::string::npos) << name;
    const velmora::config::AppConfig config;
    EXPECT_NE(page.find(".TH VELMORA 1 "), std::string::npos);
    EXPECT_NE(page.find("\"Velmora " + config.version + "\""), std::string::npos);
    // whatis(1) reads the name line: the command, "\-", what it is.
    EXPECT_EQ(section(page, "NAME"), "velmora \\- chat on Velmora from your desktop\n");
    // The files and variables the program reads are all named.
    for (const char* word : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME",
                             "XDG_RUNTIME_DIR", "HOME", "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"})
        EXPECT_NE(section(page, "ENVIRONMENT").find(".B " + std::string(word) + "\n"),
                  std::string::npos)
            << word;
    EXPECT_NE(section(page, "FILES").find(config.identifier), std::string::npos);
    // Each file the program keeps in its data directory, as roff writes its name.
    for (std::string file :
         {velmora::app::kFirstLaunchMarker, velmora::services::window_state::kStateFileName,
          velmora::app::kSettingsFileName}) {
        for (std::size_t at = 0; (at = file.find('-', at)) != std::string::npos; at += 2)
            file.insert(at, "\\");
        EXPECT_NE(section(page, "FILES").find(".IR " + file + " ,\n"), std::string::npos) << file;
    }
    EXPECT_EQ(page.find('@'), std::string::npos) << "a placeholder was left in the page";
}

TEST(ManualPage, InstalledCompressedWithoutNameOrTime) {
    const std::string gz = read_bytes(std::string(VELMORA_MAN_PAGE) + ".gz");
    ASSERT_GE(gz.size(), 10u);
    EXPECT_EQ(gz.substr(0, 3), std::string("\x1f\x8b\x08", 3));
    // gzip -n: no file name flag, a zero time stamp; -9: "maximum compression" in XFL.
    EXPECT_EQ(gz[3] & 0x08, 0);
    EXPECT_EQ(gz.substr(4, 4), std::string(4, '\0'));
    EXPECT_EQ(gz[8], 2);
    EXPECT_EQ(gunzip(std::string(VELMORA_MAN_PAGE) + ".gz"), read_bytes(VELMORA_MAN_PAGE));
}
