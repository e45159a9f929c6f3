#include "framework/app.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "framework/entropy.h"
#include "platform/files.h"

namespace velmora::framework {

Service* App::service(const std::string& name) const {
    for (const auto& s : services_) {
        if (s->name() == name) return s.get();
    }
    return nullptr;
}

std::vector<std::string> App::service_page_scripts() const {
    std::vector<std::string> scripts;
    for (const auto& s : services_) {
        for (auto& script : s->page_scripts()) scripts.push_back(std::move(script));
    }
    return scripts;
}

std::shared_ptr<platform::Window> App::create_window(const platform::WindowOptions& options) {
    auto window = platform_->create_window(options);
    windows_.add(window);
    for (const auto& s : services_) s->on_window_created(*this, *window);
    auto [first, last] = waiting_for_window_.equal_range(options.label);
    std::vector<std::function<void(platform::Window&)>> actions;
    for (auto it = first; it != last; ++it) actions.push_back(std::move(it->second));
    waiting_for_window_.erase(first, last);
    for (auto& action : actions) action(*window);
    return window;
}

void App::when_window_created(const std::string& label,
                              std::function<void(platform::Window&)> action) {
    if (auto window = windows_.find(label)) {
        action(*window);
        return;
    }
    waiting_for_window_.emplace(label, std::move(action));
}

App::~App() {
    if (main_thread_) main_thread_->end();
}

int App::run(RunCallback on_event) {
    platform_->init(argc_, argv_);
    int code = platform_->run([this, &on_event] {
        // The configuration declares no windows, so there is nothing to create before the hook.
        if (setup_) {
            Status status = setup_(*this);
            if (!status) {
                std::fprintf(stderr, "Failed to setup app: %s\n", status.error().c_str());
                std::fflush(stderr);
                std::abort();
            }
        }
        if (on_event) on_event(*this, RunEvent::ready);
    });
    // However the loop ended, the program is ending now.
    exit_requested_ = true;
    // First of all, whatever reaches us from outside stops being taken: a launch from now on
    // must not be answered by a process that is ending.
    for (const auto& s : services_) s->on_loop_ended(*this);
    // Queued main-thread work no longer runs: release every worker waiting for it now, so
    // that the exit clean-up below and the worker pool's join cannot hang on them.
    main_thread_->end();
    if (on_event) on_event(*this, RunEvent::exit_requested);
    for (const auto& s : services_) s->on_exit(*this);
    if (on_event) on_event(*this, RunEvent::exit);
    resources_.release_all();
    workers_.shutdown();
    return code;
}

AppBuilder::AppBuilder(std::unique_ptr<platform::Platform> platform) : app_(new App) {
    app_->platform_ = std::move(platform);
    app_->main_thread_ = std::make_unique<MainThreadCalls>(*app_->platform_);
    EntropyResult key = draw_entropy_16();
    if (key.error) {
        std::fprintf(stderr, "failed to draw the page bridge key: %s\n", key.error->c_str());
        std::fflush(stderr);
        std::abort();
    }
    app_->bridge_key_ = to_hex(key.bytes);
}

AppBuilder& AppBuilder::service(std::unique_ptr<Service> service) {
    for (auto& existing : app_->services_) {
        if (existing->name() == service->name()) {
            existing = std::move(service);
            return *this;
        }
    }
    app_->services_.push_back(std::move(service));
    return *this;
}

AppBuilder& AppBuilder::setup(SetupHook hook) {
    app_->setup_ = std::move(hook);
    return *this;
}

Result<std::unique_ptr<App>> AppBuilder::build(std::shared_ptr<const AppContext> context, int argc,
                                               char** argv) {
    app_->context_ = std::move(context);
    app_->argc_ = argc;
    app_->argv_ = argv;
    for (int i = 0; i < argc; ++i) app_->args_.emplace_back(argv[i] ? argv[i] : "");
    for (const auto& s : app_->services_) {
        Status status = s->initialize(*app_);
        if (!status) return Error{status.error()};
    }
    return std::move(app_);
}

namespace {

struct ContextJob {
    std::function<std::shared_ptr<const AppContext>()> build;
    std::shared_ptr<const AppContext> result;
};

void* run_context_job(void* arg) {
    auto* job = static_cast<ContextJob*>(arg);
    try {
        job->result = job->build();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "failed to build the generated context: %s\n", e.what());
        std::fflush(stderr);
        std::_Exit(101);
    }
    if (!job->result) {
        std::fprintf(stderr, "failed to build the generated context\n");
        std::fflush(stderr);
        std::_Exit(101);
    }
    return nullptr;
}

}  // namespace

std::shared_ptr<const AppContext> build_context_on_thread(
    std::function<std::shared_ptr<const AppContext>()> build) {
    ContextJob job{std::move(build), nullptr};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // The context record is large and building it takes much stack. A thread of its own with
    // a fixed 8 MiB stack makes that independent of the main thread's stack, which whoever
    // starts us can shrink (ulimit -s), and of the smaller default of other threads.
    int rc = pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u);
    pthread_t thread;
    if (rc == 0) rc = pthread_create(&thread, &attr, run_context_job, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n",
                     platform::files::error_text(rc).c_str());
        std::fflush(stderr);
        std::abort();
    }
    pthread_join(thread, nullptr);
    return job.result;
}

}  // namespace velmora::framework
