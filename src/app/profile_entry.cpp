/*
 * Renders the desktop entry of a non-default profile and keeps the copy in the user's data
 * directory in step with it. The writer settles the path first, then the running executable, and
 * gives up quietly if either is unavailable. Only then does it render the text and compare it with
 * the file.
 */
#include "app/profile_entry.h"

#include <fstream>
#include <sstream>

#include "platform/files.h"
#include "platform/paths.h"
#include "services/autostart/autostart_service.h"
#include "services/autostart/desktop_entry.h"

namespace velmora::app {

std::optional<std::string> profile_entry_path(const config::AppConfig& config) {
    if (config.profile.is_default()) return std::nullopt;
    auto base = platform::paths::xdg_dir("XDG_DATA_HOME", ".local/share");
    if (!base) return std::nullopt;
    return *base + "/applications/" + config.profile.desktop_file_name();
}

std::string profile_entry_text(const config::AppConfig& config, const std::string& program) {
    services::autostart::AutostartSettings settings{config.display_name, config.identifier,
                                                    program, config.profile.launch_args()};
    // The icon is the product's: the installed theme icon carries the default profile's id.
    return services::autostart::render_application_entry(settings, std::string(config::kIdentifier),
                                                         config.desktop_id);
}

void write_profile_entry(const config::AppConfig& config) {
    auto path = profile_entry_path(config);
    if (!path) return;
    auto program = services::autostart::current_executable_path();
    if (!program) return;
    const std::string text = profile_entry_text(config, program.value());
    {
        // A missing file fails this test and so gets written; so does an empty one, because
        // streaming zero characters sets the fail bit on `now`.
        std::ifstream in(*path, std::ios::binary);
        std::ostringstream now;
        if (in && (now << in.rdbuf()) && now.str() == text) return;
    }
    // The path always contains "/applications/", so rfind finds a slash:
    // "/d/applications/x.desktop" gives "/d/applications".
    const std::string dir = path->substr(0, path->rfind('/'));
    if (!platform::files::make_directories(dir)) return;
    (void)platform::files::replace_file(*path, text);
}

}  // namespace velmora::app
