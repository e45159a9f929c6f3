#include "platform/color_scheme.h"

#include <algorithm>
#include <string_view>

namespace velmora::platform {
namespace {

// Theme names are ASCII; the C classes would follow the current locale.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) return false;
    return std::equal(suffix.begin(), suffix.end(), text.end() - suffix.size(),
                      [](char a, char b) { return lower(a) == lower(b); });
}

// "Adwaita-dark", "Breeze-Dark": themes that are dark by name.
bool dark_by_name(std::string_view name) { return ends_with_ignoring_case(name, "-dark"); }

// GTK_THEME is "Name" or "Name:variant"; the variant follows the last colon and names the
// theme's stylesheet (gtk-dark.css), so it is compared as written.
bool dark_theme_variable(std::string_view value) {
    size_t colon = value.rfind(':');
    if (colon == std::string_view::npos) return dark_by_name(value);
    return value.substr(colon + 1) == "dark" || dark_by_name(value.substr(0, colon));
}

}  // namespace

DesktopColorScheme desktop_color_scheme(int64_t portal_value) {
    switch (portal_value) {
        case 0:
            return DesktopColorScheme::no_preference;
        case 1:
            return DesktopColorScheme::prefer_dark;
        case 2:
            return DesktopColorScheme::prefer_light;
        default:
            return DesktopColorScheme::unknown;
    }
}

ColorScheme theme_color_scheme(const ThemeFacts& theme) {
    bool dark = theme.theme_variable && !theme.theme_variable->empty()
                    ? dark_theme_variable(*theme.theme_variable)
                    : dark_by_name(theme.theme_name) || theme.prefer_dark_setting;
    return dark ? ColorScheme::dark : ColorScheme::light;
}

ColorSchemeChoice choose_color_scheme(DesktopColorScheme desktop, const ThemeFacts& theme) {
    const ColorScheme own = theme_color_scheme(theme);
    // An empty GTK_THEME is no choice: the toolkit then goes by its settings too.
    const bool theme_named = theme.theme_variable && !theme.theme_variable->empty();
    if (theme_named) return {std::nullopt, own};
    switch (desktop) {
        case DesktopColorScheme::prefer_dark:
            return {true, ColorScheme::dark};
        case DesktopColorScheme::prefer_light:
            return {false, dark_by_name(theme.theme_name) ? ColorScheme::dark : ColorScheme::light};
        case DesktopColorScheme::no_preference:
        case DesktopColorScheme::unknown:
            break;
    }
    return {std::nullopt, own};
}

}  // namespace velmora::platform
