// The GUI library's entry point on Linux: picks the GTK platform and hands over to the
// portable assembly, with the single-instance check the launcher already made.
#include <cstdio>

#include "app/assembly.h"
#include "config/app_config.h"
#include "launch/gui_entry.h"
#include "platform/gtk/gtk_platform.h"
#include "platform/locale_languages.h"
#include "platform/paths.h"

extern "C" __attribute__((visibility("default"))) int velmora_gui_main(
    const VelmoraGuiLaunch* launch) {
    using namespace velmora;
    if (!launch || launch->version != launch::kGuiLaunchVersion) {
        std::fprintf(stderr,
                     "Velmora failed to start: the GUI library does not match the launcher\n");
        return 1;
    }
    // The identity is fixed at compile time; reading it from a fresh record keeps one source.
    const config::AppConfig identity;
    platform::gtk::GtkPlatformOptions options;
    options.program_name = identity.desktop_id;
    options.program_class = identity.product_name;
    if (auto data = platform::paths::app_data_dir(identity.identifier))
        options.web_data_dir = *data + "/web";
    if (auto cache = platform::paths::app_cache_dir(identity.identifier))
        options.web_cache_dir = *cache + "/web";
    options.local_scheme = identity.local_scheme;
    options.local_pages =
        [identity](const std::string& path) -> std::optional<platform::gtk::LocalPage> {
        auto asset = identity.asset(path);
        if (!asset) return std::nullopt;
        return platform::gtk::LocalPage{asset->mime_type, std::move(asset->bytes)};
    };
    options.spelling_languages = platform::spelling_languages(platform::locale_from_environment());
    return app::run_velmora(platform::gtk::make_gtk_platform(std::move(options)), launch->argc,
                            launch->argv, launch::from_gui_launch(*launch));
}
