// Entry point on Linux: picks the GTK platform and hands over to the portable assembly.
#include "app/assembly.h"
#include "config/app_config.h"
#include "platform/gtk/gtk_platform.h"
#include "platform/locale_languages.h"
#include "platform/paths.h"

int main(int argc, char** argv) {
    using namespace velmora;
    // The identity is fixed at compile time; reading it from a fresh record keeps one source.
    const config::AppConfig identity;
    platform::gtk::GtkPlatformOptions options;
    options.program_name = identity.desktop_id;
    options.program_class = identity.product_name;
    if (auto data = platform::paths::app_data_dir(identity.identifier)) options.web_data_dir = *data + "/web";
    if (auto cache = platform::paths::app_cache_dir(identity.identifier)) options.web_cache_dir = *cache + "/web";
    options.local_scheme = identity.local_scheme;
    options.local_pages = [identity](const std::string& path)
        -> std::optional<platform::gtk::LocalPage> {
        auto asset = identity.asset(path);
        if (!asset) return std::nullopt;
        return platform::gtk::LocalPage{asset->mime_type, std::move(asset->bytes)};
    };
    options.spelling_languages = platform::spelling_languages(platform::locale_from_environment());
    return app::run_velmora(platform::gtk::make_gtk_platform(std::move(options)), argc, argv);
}
