#include "app/lifecycle.h"

#include <utility>

namespace velmora::app {

void bring_main_window_forward(framework::App& app, std::string activation_token) {
    app.main_thread().run([&app, token = std::move(activation_token)] {
        // A request that comes while the program is still starting is kept, with its
        // token, until the window exists.
        app.when_window_created(kMainWindowLabel, [token](platform::Window& window) {
            window.unminimize();
            window.show();
            if (token.empty())
                window.set_focus();
            else
                window.set_focus_with_token(token);
        });
    });
}

bool take_handoff(framework::App& app, std::string activation_token) {
    if (app.exit_requested()) return false;
    // Acted on in the main loop's order: a quit that comes first wins, and the launcher,
    // unanswered, waits to claim once this instance is gone.
    auto taken = app.main_thread().call([&app, &activation_token] {
        if (app.exit_requested()) return false;
        bring_main_window_forward(app, std::move(activation_token));
        return true;
    });
    return taken && taken.value();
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
