#include "platform/color_scheme.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <ostream>
#include <string>

using velmora::platform::choose_color_scheme;
using velmora::platform::ColorScheme;
using velmora::platform::ColorSchemeChoice;
using velmora::platform::desktop_color_scheme;
using velmora::platform::DesktopColorScheme;
using velmora::platform::ThemeFacts;

namespace velmora::platform {
void PrintTo(const ColorSchemeChoice& c, std::ostream* os) {
    *os << "{prefer_dark "
        << (c.prefer_dark ? (*c.prefer_dark ? "true" : "false") : "as loaded") << ", "
        << (c.applied == ColorScheme::dark ? "dark" : "light") << "}";
}
}  // namespace velmora::platform

namespace {

constexpr auto kUnknown = DesktopColorScheme::unknown;
constexpr auto kNoPreference = DesktopColorScheme::no_preference;
constexpr auto kDark = DesktopColorScheme::prefer_dark;
constexpr auto kLight = DesktopColorScheme::prefer_light;

const ThemeFacts kLightTheme{std::nullopt, "Adwaita", false};
// settings.ini: gtk-application-prefer-dark-theme=1
const ThemeFacts kPreferDarkSetting{std::nullopt, "Adwaita", true};
// settings.ini: gtk-theme-name=Adwaita-dark (or a settings daemon naming it)
const ThemeFacts kDarkThemeName{std::nullopt, "Adwaita-dark", false};
const ThemeFacts kDarkThemeNameCapital{std::nullopt, "Breeze-Dark", false};
const ThemeFacts kDarkVariable{"Adwaita:dark", "Adwaita", false};
const ThemeFacts kDarkNamedVariable{"Adwaita-dark", "Adwaita", false};
// GTK_THEME names a light theme for this program: it wins over settings.ini, as in GTK.
const ThemeFacts kLightVariableOverDarkSetting{"Adwaita", "Adwaita", true};
const ThemeFacts kLightVariableOverDarkName{"Adwaita", "Adwaita-dark", false};
// An empty GTK_THEME is no choice: GTK goes by its settings.
const ThemeFacts kEmptyVariable{"", "Adwaita", true};
// Only a variant called exactly "dark" selects the dark stylesheet.
const ThemeFacts kOtherVariable{"Adwaita:darker", "Adwaita", false};
// "-dark" inside a name, not at its end, is no dark theme.
const ThemeFacts kDarkInsideName{std::nullopt, "Materia-dark-compact", false};

struct Case {
    const char* name;
    DesktopColorScheme desktop;
    ThemeFacts theme;
    ColorSchemeChoice choice;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ChooseColorScheme : public ::testing::TestWithParam<Case> {};

TEST_P(ChooseColorScheme, Table) {
    const Case& c = GetParam();
    EXPECT_EQ(choose_color_scheme(c.desktop, c.theme), c.choice) << c.name;
}

constexpr std::nullopt_t kAsLoaded = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    Cases, ChooseColorScheme,
    ::testing::Values(
        // The desktop prefers dark: dark, whatever the settings say.
        Case{"dark desktop, light theme", kDark, kLightTheme, {true, ColorScheme::dark}},
        Case{"dark desktop, prefer-dark setting", kDark, kPreferDarkSetting,
             {true, ColorScheme::dark}},
        Case{"dark desktop, dark theme name", kDark, kDarkThemeName, {true, ColorScheme::dark}},
        // The desktop prefers light: the setting is turned off; a dark theme stays dark.
        Case{"light desktop, light theme", kLight, kLightTheme, {false, ColorScheme::light}},
        Case{"light desktop over prefer-dark setting", kLight, kPreferDarkSetting,
             {false, ColorScheme::light}},
        Case{"light desktop, dark theme name", kLight, kDarkThemeName,
             {false, ColorScheme::dark}},
        Case{"light desktop, dark theme name in capitals", kLight, kDarkThemeNameCapital,
             {false, ColorScheme::dark}},
        Case{"light desktop, dark inside the name", kLight, kDarkInsideName,
             {false, ColorScheme::light}},
        // No preference, or nothing heard: the theme's own answer, settings untouched.
        Case{"no preference, light theme", kNoPreference, kLightTheme,
             {kAsLoaded, ColorScheme::light}},
        Case{"no preference, prefer-dark setting", kNoPreference, kPreferDarkSetting,
             {kAsLoaded, ColorScheme::dark}},
        Case{"no preference, dark theme name", kNoPreference, kDarkThemeName,
             {kAsLoaded, ColorScheme::dark}},
        Case{"no portal, light theme", kUnknown, kLightTheme, {kAsLoaded, ColorScheme::light}},
        Case{"no portal, prefer-dark setting", kUnknown, kPreferDarkSetting,
             {kAsLoaded, ColorScheme::dark}},
        Case{"no portal, empty GTK_THEME", kUnknown, kEmptyVariable,
             {kAsLoaded, ColorScheme::dark}},
        Case{"dark desktop, empty GTK_THEME", kDark, kEmptyVariable, {true, ColorScheme::dark}},
        // GTK_THEME names this program's theme: the desktop does not override it.
        Case{"GTK_THEME dark variant, light desktop", kLight, kDarkVariable,
             {kAsLoaded, ColorScheme::dark}},
        Case{"GTK_THEME dark variant, no portal", kUnknown, kDarkVariable,
             {kAsLoaded, ColorScheme::dark}},
        Case{"GTK_THEME dark by name, no preference", kNoPreference, kDarkNamedVariable,
             {kAsLoaded, ColorScheme::dark}},
        Case{"GTK_THEME light, dark desktop", kDark, kLightVariableOverDarkSetting,
             {kAsLoaded, ColorScheme::light}},
        Case{"GTK_THEME light over a dark theme name", kUnknown, kLightVariableOverDarkName,
             {kAsLoaded, ColorScheme::light}},
        Case{"GTK_THEME with another variant", kNoPreference, kOtherVariable,
             {kAsLoaded, ColorScheme::light}}),
    [](const ::testing::TestParamInfo<Case>& info) {
        std::string name;
        for (const char* p = info.param.name; *p; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

TEST(DesktopColorScheme, PortalNumbers) {
    EXPECT_EQ(desktop_color_scheme(0), kNoPreference);
    EXPECT_EQ(desktop_color_scheme(1), kDark);
    EXPECT_EQ(desktop_color_scheme(2), kLight);
    // A value from a newer portal, or a wrong one, is no preference we know of.
    EXPECT_EQ(desktop_color_scheme(3), kUnknown);
    EXPECT_EQ(desktop_color_scheme(-1), kUnknown);
    EXPECT_EQ(desktop_color_scheme(4294967297), kUnknown);
}

}  // namespace
