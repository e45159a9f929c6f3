#pragma once
// The seam between the portable program and a desktop toolkit. One instance per process,
// owned by the application. Unless a method says otherwise it must be called on the main
// thread after init().
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/launcher.h"
#include "platform/launcher_entry.h"
#include "platform/notifier.h"
#include "platform/tray.h"
#include "platform/window.h"

namespace velmora::platform {

// One resource under the program's local origin.
struct LocalResource {
    std::string mime_type;
    std::string bytes;
};
// Makes a local resource when a page asks for it. Main thread.
using LocalResourceSource = std::function<std::optional<LocalResource>()>;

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

    // Runs `task` once on the main thread after `delay`, unless cancelled first. Returns a
    // non-zero id for cancel_timer(). Main thread.
    virtual uint64_t start_timer(std::chrono::milliseconds delay, std::function<void()> task) = 0;
    // Cancels a timer that has not run yet; unknown or finished ids are ignored.
    virtual void cancel_timer(uint64_t id) = 0;

    // Calls `changed` on the main thread whenever the system reports that its network
    // connectivity changed, with whether a network is now available. Main thread, once.
    virtual void watch_network(std::function<void(bool available)> changed) = 0;

    // Calls `requested` on the main thread, outside any signal handler, for the first of
    // SIGTERM, SIGINT or SIGHUP. From then on those signals take their default action, so
    // a second one ends the process at once. Main thread, once, after init().
    virtual void watch_exit_signals(std::function<void(const char* signal_name)> requested) = 0;

    // Throws std::runtime_error with the toolkit's message when the window or its web view
    // cannot be created. The platform keeps the window alive until exit.
    virtual std::shared_ptr<Window> create_window(const WindowOptions& options) = 0;
    // Throws std::runtime_error when the icon or its menu cannot be created. Any text: the
    // hover text and the labels are made tray text (tray.h) before the toolkit sees them.
    std::unique_ptr<Tray> create_tray(const TrayOptions& options) {
        return create_tray_impl(tray_options_as_shown(options));
    }

    // Serves `path` ("/unreachable.json") under the program's local origin with what
    // `source` makes at each request, ahead of the built-in pages. This is how native state
    // reaches the local pages: they fetch it from their own origin, which no other content
    // can load, so nothing in their address decides what they show. nullopt answers "not
    // found". Replaces an earlier source for the same path.
    virtual void serve_local(const std::string& path, LocalResourceSource source) = 0;

    // The origins ("https://app.example.org") whose pages and service workers may raise
    // notifications through the web's Notification API; every other origin is refused and
    // reads "denied". Main thread, before the first window.
    virtual void allow_notifications(std::vector<std::string> origins) = 0;

    virtual Notifier& notifier() = 0;
    virtual Launcher& launcher() = 0;
    virtual LauncherEntry& launcher_entry() = 0;

  protected:
    // The toolkit's part of create_tray; the options' text is tray text already.
    virtual std::unique_ptr<Tray> create_tray_impl(const TrayOptions& options) = 0;
};

}  // namespace velmora::platform
