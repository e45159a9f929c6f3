#include "app/setup.h"

#include <stdexcept>

#include "app/first_launch.h"
#include "app/hidden_start.h"
#include "app/lifecycle.h"
#include "app/main_window.h"
#include "app/tray_menu.h"

namespace velmora::app {

Status setup(framework::App& app) {
    // First, so that a session ending while the window is being made still ends in order.
    end_on_exit_signals(app);
    bool hidden = is_hidden_start(app.args());
    std::shared_ptr<platform::Window> window;
    try {
        window = create_main_window(app, hidden);
    } catch (const std::exception& e) {
        return Error{e.what()};
    }
    attach_close_to_hide(*window);
    apply_first_launch_default(app);
    return create_tray(app);
}

}  // namespace velmora::app
