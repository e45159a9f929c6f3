#pragma once
// The application: services, windows, resources and the event loop. One per process; built
// by AppBuilder on the main thread and alive until the process ends.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/app_context.h"
#include "framework/main_thread.h"
#include "framework/resource_registry.h"
#include "framework/service.h"
#include "framework/window_registry.h"
#include "framework/worker_pool.h"
#include "platform/platform.h"
#include "platform/result.h"

namespace velmora::framework {

enum class RunEvent { ready, exit_requested, exit };

class App;
using SetupHook = std::function<Status(App&)>;
using RunCallback = std::function<void(App&, RunEvent)>;

class App {
  public:
    // Settles every call into the main thread still open before anything else goes.
    ~App();
    platform::Platform& platform() { return *platform_; }
    template <class T>
    const T& context() const {
        return static_cast<const T&>(*context_);
    }
    // The per-run key every page call must carry, as lower-case hex.
    const std::string& bridge_key() const { return bridge_key_; }
    // The process arguments as raw bytes, program path first.
    const std::vector<std::string>& args() const { return args_; }

    Service* service(const std::string& name) const;
    template <class T>
    T* service(const std::string& name) const {
        return dynamic_cast<T*>(service(name));
    }
    const std::vector<std::unique_ptr<Service>>& services() const { return services_; }
    // Every service's page scripts, in registration order.
    std::vector<std::string> service_page_scripts() const;

    WindowRegistry& windows() { return windows_; }
    ResourceRegistry& resources() { return resources_; }
    WorkerPool& workers() { return workers_; }

    // Queues work for the main thread, in order. Any thread.
    void run_on_main(std::function<void()> task) { platform_->post(std::move(task)); }
    // Calls into the main thread that wait for their answer; all fail when the loop ends.
    MainThreadCalls& main_thread() { return *main_thread_; }
    // Creates and registers a window and lets every service act on it. Main thread.
    // Throws std::runtime_error with the toolkit's message on failure.
    std::shared_ptr<platform::Window> create_window(const platform::WindowOptions& options);
    // Ends the event loop with the given code: the one way the program asks to end (tray,
    // keys, signals), so that whatever arrives from outside meanwhile sees it. Any thread.
    void exit(int exit_code) {
        exit_requested_ = true;
        platform_->quit(exit_code);
    }
    // True once exit() has been called: the loop is ending or has ended. Any thread.
    bool exit_requested() const { return exit_requested_.load(); }

    // Runs `action` on the window labelled `label`: at once when it exists, else when it is
    // created (after the services have seen it). Main thread.
    void when_window_created(const std::string& label,
                             std::function<void(platform::Window&)> action);

    // Starts the toolkit, runs the loop (setup hook on ready), then the exit clean-up.
    // Returns the loop's exit code. Throws std::runtime_error when the toolkit cannot start.
    int run(RunCallback on_event);

  private:
    friend class AppBuilder;
    App() = default;

    std::unique_ptr<platform::Platform> platform_;
    std::unique_ptr<MainThreadCalls> main_thread_;
    std::shared_ptr<const AppContext> context_;
    std::string bridge_key_;
    std::vector<std::string> args_;
    std::vector<std::unique_ptr<Service>> services_;
    SetupHook setup_;
    WindowRegistry windows_;
    ResourceRegistry resources_;
    WorkerPool workers_{2};
    int argc_ = 0;
    char** argv_ = nullptr;
    std::atomic<bool> exit_requested_{false};
    std::multimap<std::string, std::function<void(platform::Window&)>> waiting_for_window_;
};

class AppBuilder {
  public:
    // Draws the per-run key; aborts with the system's report when the entropy source fails.
    explicit AppBuilder(std::unique_ptr<platform::Platform> platform);

    // Registers a service; a service of the same name registered earlier is replaced.
    AppBuilder& service(std::unique_ptr<Service> service);
    AppBuilder& setup(SetupHook hook);

    // Initialises the services in registration order; the first failure ends the build
    // with that service's error and later services are not initialised.
    Result<std::unique_ptr<App>> build(std::shared_ptr<const AppContext> context, int argc,
                                       char** argv);

  private:
    std::unique_ptr<App> app_;
};

// Builds the application context on a short-lived thread with an 8 MiB stack and waits for
// it. Prints "unable to create thread with 8MiB stack: <error>" and aborts when the thread
// cannot be created; a failure inside the thread prints one line and exits with status 101.
std::shared_ptr<const AppContext> build_context_on_thread(
    std::function<std::shared_ptr<const AppContext>()> build);

}  // namespace velmora::framework
