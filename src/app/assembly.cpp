#include "app/assembly.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "app/lifecycle.h"
#include "app/setup.h"
#include "config/app_config.h"
#include "framework/app.h"
#include "i18n/i18n.h"
#include "services/program_services.h"
#include "services/single_instance/single_instance_service.h"

namespace velmora::app {

namespace {

[[noreturn]] void fail_to_start(const std::string& error) {
    std::fprintf(stderr, i18n::tr("Velmora failed to start: %s\n"), error.c_str());
    std::fflush(stderr);
    std::abort();
}

}  // namespace

int run_velmora(std::unique_ptr<platform::Platform> platform, int argc, char** argv,
                std::optional<services::single_instance::LaunchCheck> launch_check,
                const config::Profile& profile) {
    framework::AppBuilder builder(std::move(platform));
    // Services in their fixed order; the single-instance check must stay first.
    config::AppConfig identity;
    identity.use_profile(profile);
    // A later launch only asks for the window; its arguments and directory go unused.
    // Its launcher's token lets the window take the focus where the desktop asks for one.
    auto on_handoff = [](framework::App& app, std::vector<std::string>, std::string,
                         std::string token) { return take_handoff(app, std::move(token)); };
    using services::single_instance::SingleInstanceService;
    services::add_program_services(
        builder,
        launch_check ? std::make_unique<SingleInstanceService>(identity.identifier, on_handoff,
                                                               std::move(*launch_check))
                     : std::make_unique<SingleInstanceService>(identity.identifier, on_handoff),
        {
            // A click on a notification's body opens the window, as on every desktop.
            .notification_body_clicked =
                [](framework::App& app, const std::string& activation_token) {
                    bring_main_window_forward(app, activation_token);
                },
        });
    builder.setup(setup);

    auto context = framework::build_context_on_thread(
        [profile] {
            return std::shared_ptr<const framework::AppContext>(config::build_app_config(profile));
        });

    auto app = builder.build(context, argc, argv);
    if (!app) fail_to_start(app.error());
    try {
        // The program takes no action on run events; the framework's handling is enough.
        return app.value()->run([](framework::App&, framework::RunEvent) {});
    } catch (const std::runtime_error& e) {
        fail_to_start(e.what());
    }
}

}  // namespace velmora::app
