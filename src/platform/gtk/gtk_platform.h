#pragma once
// Factory for the GTK 3 / WebKitGTK platform. This header includes no toolkit header, so
// the program's entry point can pick the platform without seeing GTK.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace velmora::platform::gtk {

struct LocalPage {
    std::string mime_type;
    std::string bytes;
};

struct GtkPlatformOptions {
    // Program name and class of the windows (WM_CLASS, Wayland app id); docks match them
    // against the desktop file.
    std::string program_name;
    std::string program_class;
    // Where the web engine keeps cookies, local storage and caches, so a sign-in survives
    // restarts. Empty: the engine's defaults.
    std::string web_data_dir;
    std::string web_cache_dir;
    // The persistent cookie store (SQLite); empty: cookies stay in memory.
    std::string cookie_file;
    // The application's local origin: pages served from compiled-in assets.
    std::string local_scheme;
    std::function<std::optional<LocalPage>(const std::string& path)> local_pages;
    // Spelling is checked in text fields for these languages ("en_US", "de"), with the
    // system's dictionaries; one without a dictionary is skipped. Empty: no spell checking.
    std::vector<std::string> spelling_languages;
    // Language tags for Accept-Language and navigator.languages, most preferred first;
    // empty keeps the engine's default.
    std::vector<std::string> preferred_languages;
};

std::unique_ptr<Platform> make_gtk_platform(GtkPlatformOptions options);

// Makes the process ready for the toolkit before the program starts any thread: the
// environment is changed only here (the engine's tuning variables set, the launch token
// and what only GDK reads taken back again) and the toolkit reads its options and
// variables, without touching the locale the program set. The display is opened later,
// by Platform::init, which calls this itself when nobody did. Main thread; once.
void prepare_gtk_process(int argc, char** argv, const std::string& program_name);

}  // namespace velmora::platform::gtk
