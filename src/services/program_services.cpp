/*
 * Fills the builder with the desktop services in one fixed sequence, handing over the caller's
 * single-instance service and moving the click hook into the notification service.
 */
#include "services/program_services.h"

#include <string>
#include <utility>
#include <vector>

#include "services/autostart/autostart_service.h"
#include "services/badge/badge_service.h"
#include "services/opener/opener_service.h"
#include "services/window_state/window_state_service.h"

namespace velmora::services {

void add_program_services(framework::AppBuilder& builder,
                          std::unique_ptr<framework::Service> single_instance,
                          ProgramHooks hooks) {
    builder.service(std::move(single_instance));
    // A login start is a hidden one.
    builder.service(
        std::make_unique<autostart::AutostartService>(std::vector<std::string>{"--hidden"}));
    builder.service(std::make_unique<NotificationService>(std::move(hooks.notification_body_clicked)));
    // Built without arguments, so it works with the default URL scope, which has no path entries:
    // every open_path request is refused.
    builder.service(std::make_unique<opener::OpenerService>());
    builder.service(std::make_unique<window_state::WindowStateService>());
    builder.service(std::make_unique<badge::BadgeService>());
}

}  // namespace velmora::services
