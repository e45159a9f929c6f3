#pragma once
// The program's desktop services, listed once: the assembly registers them for the running
// program and the bridge fuzzer for its world, so a command added to a service here is
// reached by both.
#include <memory>

#include "framework/app.h"
#include "framework/service.h"
#include "services/notification/notification_service.h"

namespace velmora::services {

// What the services need from the application, which owns the windows and the tray. An
// empty hook does nothing.
struct ProgramHooks {
    // A notification's body was clicked.
    BodyClickHandler notification_body_clicked;
};

// Registers every service in its fixed order. `single_instance` comes first and is made by
// the caller: it holds the process's claim (the fuzzer passes a service of the same name
// with no commands).
void add_program_services(framework::AppBuilder& builder,
                          std::unique_ptr<framework::Service> single_instance,
                          ProgramHooks hooks = {});

}  // namespace velmora::services
