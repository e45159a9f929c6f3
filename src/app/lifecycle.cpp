#include "app/lifecycle.h"

#include <utility>

namespace velmora::app {

void bring_main_window_forward(framework::App& app, std::string activation_token) {
    app.main_thread().run([&app, token = std::move(activation_token)] {
        auto window = app.windows().find(kMainWindowLabel);
        if (!window) return;
        window->unminimize();
        window->show();
        if (token.empty())
            window->set_focus();
        else
            window->set_focus_with_token(token);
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
