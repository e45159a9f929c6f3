#include "app/lifecycle.h"

namespace velmora::app {

void bring_main_window_forward(framework::App& app) {
    auto step = [&app](void (platform::Window::*request)()) {
        auto run = [&app, request] {
            if (auto window = app.windows().find(kMainWindowLabel)) ((*window).*request)();
        };
        if (app.platform().on_main_thread())
            run();
        else
            app.run_on_main(run);
    };
    step(&platform::Window::unminimize);
    step(&platform::Window::show);
    step(&platform::Window::set_focus);
}

void end_on_exit_signals(framework::App& app) {
    app.platform().watch_exit_signals([&app](const char*) { app.exit(0); });
}

void attach_close_to_hide(platform::Window& window) {
    window.add_listener([&window](platform::WindowEvent& event) {
        if (event.kind != platform::WindowEventKind::close_requested) return;
        event.prevent_close = true;
        window.hide();
    });
}

}  // namespace velmora::app
