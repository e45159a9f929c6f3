#include "app/lifecycle.h"

#include <functional>
#include <utility>

namespace velmora::app {

void bring_main_window_forward(framework::App& app, std::string activation_token) {
    auto step = [&app](std::function<void(platform::Window&)> request) {
        auto run = [&app, request = std::move(request)] {
            if (auto window = app.windows().find(kMainWindowLabel)) request(*window);
        };
        if (app.platform().on_main_thread())
            run();
        else
            app.run_on_main(run);
    };
    step([](platform::Window& w) { w.unminimize(); });
    step([](platform::Window& w) { w.show(); });
    step([token = std::move(activation_token)](platform::Window& w) {
        if (token.empty())
            w.set_focus();
        else
            w.set_focus_with_token(token);
    });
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
