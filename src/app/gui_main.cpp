// The GUI library's entry point on Linux: picks the GTK platform and hands over to the
// portable assembly, with the single-instance check the launcher already made.
#include <cstdio>
#include <string>
#include <vector>

#include "app/assembly.h"
#include "app/private_storage.h"
#include "config/app_config.h"
#include "i18n/i18n.h"
#include "launch/gui_entry.h"
#include "launch/gui_library.h"
#include "platform/gtk/gtk_platform.h"
#include "platform/locale_languages.h"
#include "platform/paths.h"

extern "C" __attribute__((visibility("default"))) int velmora_gui_main(
    const VelmoraGuiLaunch* launch) {
    using namespace velmora;
    // Before the toolkit starts: messages, the tray and the pages follow the user's language.
    if (auto executable = launch::own_executable_path()) {
        const launch::InstallLayout layout{VELMORA_LIBRARY_DIR_FROM_BIN,
                                           VELMORA_LOCALE_DIR_FROM_BIN, VELMORA_PRIVATE_LIB_DIR};
        i18n::init(launch::locale_dir(executable.value(), layout));
    }
    if (!launch || launch->version != launch::kGuiLaunchVersion) {
        std::fprintf(stderr, i18n::tr("Velmora failed to start: %s\n"),
                     i18n::tr("the GUI library does not match the launcher"));
        return 1;
    }
    // The launcher refused a command line that names no usable profile; this reads the
    // same choice from the same arguments.
    const auto choice = config::choose_profile(
        std::vector<std::string>(launch->argv, launch->argv + launch->argc));
    if (!choice.profile) return 2;
    // The identity is fixed at compile time; reading it from a fresh record keeps one source.
    config::AppConfig identity;
    identity.use_profile(*choice.profile);
    // Before any thread of the program starts (the handoff listener, the workers, the
    // context's builder): the environment and the locale are final from here on.
    platform::gtk::prepare_gtk_process(launch->argc, launch->argv, identity.desktop_id);
    platform::gtk::GtkPlatformOptions options;
    options.program_name = identity.desktop_id;
    // The default profile's windows keep the class its installed entry names; a profile's
    // class is its own id, which its own entry names.
    options.program_class =
        identity.profile.is_default() ? identity.product_name : identity.desktop_id;
    app::PrivateStorage storage{platform::paths::app_data_dir(identity.identifier).value_or(""),
                                platform::paths::app_cache_dir(identity.identifier).value_or("")};
    for (const auto& failure : app::make_storage_private(storage))
        std::fprintf(stderr, i18n::tr("Velmora: the program's files may be open to others: %s\n"),
                     failure.c_str());
    options.web_data_dir = storage.web_data_dir();
    options.web_cache_dir = storage.web_cache_dir();
    options.cookie_file = storage.cookie_file();
    options.local_scheme = identity.local_scheme;
    options.local_pages =
        [identity](const std::string& path) -> std::optional<platform::gtk::LocalPage> {
        auto asset = identity.asset(path);
        if (!asset) return std::nullopt;
        return platform::gtk::LocalPage{asset->mime_type, std::move(asset->bytes)};
    };
    const auto locale = platform::locale_from_environment();
    options.spelling_languages = platform::spelling_languages(locale);
    options.preferred_languages = platform::preferred_languages(locale);
    return app::run_velmora(platform::gtk::make_gtk_platform(std::move(options)), launch->argc,
                            launch->argv, launch::from_gui_launch(*launch), identity.profile);
}
