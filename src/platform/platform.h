#pragma once
// The seam between the portable program and a desktop toolkit. One instance per process,
// owned by the application. Unless a method says otherwise it must be called on the main
// thread after init().
#include <functional>
#include <memory>

#include "platform/launcher.h"
#include "platform/notifier.h"
#include "platform/tray.h"
#include "platform/window.h"

namespace velmora::platform {

class Platform {
public:
    virtual ~Platform() = default;

    // Starts the toolkit. Called once, after the services were initialised, so that a
    // second instance hands over without ever touching the display.
    virtual void init(int argc, char** argv) = 0;
    // Runs the event loop; `on_ready` is called once from the loop's first iteration.
    // Returns the exit code given to quit().
    virtual int run(std::function<void()> on_ready) = 0;
    // Ends the loop. Any thread.
    virtual void quit(int exit_code) = 0;
    // Queues work for the main thread; tasks run in the order posted. Any thread, also
    // before init().
    virtual void post(std::function<void()> task) = 0;
    virtual bool on_main_thread() const = 0;

    // Throws std::runtime_error with the toolkit's message when the window or its web view
    // cannot be created. The platform keeps the window alive until exit.
    virtual std::shared_ptr<Window> create_window(const WindowOptions& options) = 0;
    // Throws std::runtime_error when the icon or its menu cannot be created.
    virtual std::unique_ptr<Tray> create_tray(const TrayOptions& options) = 0;

    virtual Notifier& notifier() = 0;
    virtual Launcher& launcher() = 0;
};

}  // namespace velmora::platform
