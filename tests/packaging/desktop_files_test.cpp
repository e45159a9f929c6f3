// The desktop entry, the metainfo and the theme icons of the build agree with the program's
// own identity, which is where the window's class and the data directories come from.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "config/app_config.h"
#include "config/window_icon.h"
#include "icon_files.h"
#include "png_reader.h"

namespace {

std::string read_text(const std::string& path) {
    // A file that cannot be opened yields an empty string rather than an error, so callers have to
    // check for emptiness themselves.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Keeps only the keys of the [Desktop Entry] group, so those of other groups cannot overwrite
// them. Nothing is trimmed, and a repeated key keeps its last value.
std::map<std::string, std::string> desktop_entry(const std::string& text) {
    std::map<std::string, std::string> keys;
    std::istringstream lines(text);
    std::string line, group;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        if (line.front() == '[') {
            group = line;
            continue;
        }
        auto eq = line.find('=');
        // The split is at the first '=', so a value may hold more of them: "Exec=a --b=c" gives
        // "Exec" and "a --b=c".
        if (group == "[Desktop Entry]" && eq != std::string::npos)
            keys[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return keys;
}

// The text of the first <tag ...>text</tag>, or "<missing>".
std::string element_text(const std::string& xml, const std::string& tag) {
    // The '>' is left out of the search so that a tag with attributes is found too.
    auto open = xml.find("<" + tag);
    if (open == std::string::npos) return "<missing>";
    auto start = xml.find('>', open);
    // If no '>' was found, start is npos and this search fails as well, so both can be checked
    // together before the subtraction below.
    auto end = xml.find("</" + tag + ">", start);
    if (start == std::string::npos || end == std::string::npos) return "<missing>";
    // For "<id>ab</id>", start is 3 and end is 6, which gives substr(4, 2), "ab".
    return xml.substr(start + 1, end - start - 1);
}

const velmora::config::AppConfig identity;

TEST(DesktopEntry, NamesTheProgramItsIconAndItsWindowClass) {
    const std::string path = VELMORA_DESKTOP_FILE;
    // Without a slash, rfind gives npos, and adding 1 wraps to 0, which takes the whole path.
    EXPECT_EQ(path.substr(path.rfind('/') + 1), identity.desktop_id + ".desktop");
    auto keys = desktop_entry(read_text(path));
    // Catches an unreadable file early; after this, a missing key reads as an empty string and
    // fails its own comparison.
    ASSERT_FALSE(keys.empty()) << path;
    EXPECT_EQ(keys["Type"], "Application");
    EXPECT_EQ(keys["Name"], identity.product_name);
    EXPECT_EQ(keys["Exec"], "velmora");
    EXPECT_EQ(keys["Icon"], identity.desktop_id);
    // main.cpp gives every window the product name as its class.
    EXPECT_EQ(keys["StartupWMClass"], identity.product_name);
    EXPECT_EQ(keys["Terminal"], "false");
    EXPECT_EQ(keys["Categories"], "Network;InstantMessaging;Chat;");
}

TEST(Metainfo, IdentifiesTheSameApplicationAndRelease) {
    const std::string xml = read_text(VELMORA_METAINFO_FILE);
    ASSERT_FALSE(xml.empty());
    EXPECT_EQ(element_text(xml, "id"), identity.identifier);
    EXPECT_EQ(element_text(xml, "name"), identity.product_name);
    EXPECT_EQ(element_text(xml, "launchable"), identity.desktop_id + ".desktop");
    EXPECT_EQ(element_text(xml, "binary"), "velmora");
    // The closing quote keeps a longer version with the same beginning from matching.
    EXPECT_NE(xml.find("<release version=\"" + identity.version + "\""), std::string::npos);
    EXPECT_EQ(element_text(xml, "project_license"), "MIT");
}

TEST(ThemeIcons, EverySizeIsTheDrawnPicture) {
    for (unsigned size : velmora::icons::kThemeSizes) {
        const std::string dim = std::to_string(size) + "x" + std::to_string(size);
        const std::string path = std::string(VELMORA_THEME_ICON_DIR) + "/" + dim + "/apps/" +
                                 identity.desktop_id + ".png";
        const std::string text = read_text(path);
        std::string why;
        auto png = velmora::test::decode_png(std::vector<uint8_t>(text.begin(), text.end()), &why);
        // Stops the test here, since the lines below dereference png.
        ASSERT_TRUE(png) << path << ": " << why;
        EXPECT_EQ(png->width, size);
        EXPECT_EQ(png->height, size);
        // Compares decoded pixels, so the PNG's compression does not matter; EXPECT_TRUE keeps the
        // pixel data out of the failure message.
        EXPECT_TRUE(png->rgba == velmora::config::render_icon(size)) << path;
    }
}

}  // namespace
