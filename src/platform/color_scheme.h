#pragma once
// Light or dark: how the desktop's colour scheme and the toolkit theme's own answer decide
// what the windows, their menus and dialogs, and the pages' prefers-color-scheme show.
// Portable; the platform reads the facts and applies the choice.
#include <cstdint>
#include <optional>
#include <string>

namespace velmora::platform {

// What the desktop says (the settings portal's org.freedesktop.appearance color-scheme).
enum class DesktopColorScheme {
    unknown,        // no portal, no such setting, no answer yet, or a value we do not know
    no_preference,  // 0
    prefer_dark,    // 1
    prefer_light,   // 2
};

// The portal's number as a scheme; values other than 0, 1 and 2 are unknown.
DesktopColorScheme desktop_color_scheme(int64_t portal_value);

// What the toolkit theme says by itself, as it was loaded.
struct ThemeFacts {
    // GTK_THEME, when the environment sets it: "Name" or "Name:variant". It names this
    // program's theme and wins over every setting, as it does in the toolkit.
    std::optional<std::string> theme_variable;
    // The theme's name in the settings (settings.ini, the desktop's settings daemon).
    std::string theme_name;
    // gtk-application-prefer-dark-theme as loaded from the user's settings.
    bool prefer_dark_setting = false;
};

enum class ColorScheme { light, dark };

// The theme's own answer: GTK_THEME when set (dark for a ":dark" variant or a theme named
// "...-dark"), else a theme named "...-dark" or the prefer-dark setting.
ColorScheme theme_color_scheme(const ThemeFacts& theme);

struct ColorSchemeChoice {
    // What the toolkit's prefer-dark setting is set to; nullopt puts it back as loaded.
    std::optional<bool> prefer_dark;
    // What the windows and pages show then.
    ColorScheme applied = ColorScheme::light;

    bool operator==(const ColorSchemeChoice&) const = default;
};

// The desktop's preference decides, except where GTK_THEME names the theme (the user chose
// it for this program) and where the desktop says nothing: then the theme's own answer
// stands. A theme that is dark by name stays dark when the desktop prefers light: the
// program never swaps the user's theme for another.
ColorSchemeChoice choose_color_scheme(DesktopColorScheme desktop, const ThemeFacts& theme);

}  // namespace velmora::platform
