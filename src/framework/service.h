#pragma once
// A desktop service: native operations, page commands and page scripts under one name.
// Owned by the App for the life of the process.
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/page_channel.h"
#include "platform/result.h"

namespace velmora::platform {
class Window;
}

namespace velmora::framework {

// A service's page commands are named "plugin:<service>|<command>"; names without the prefix
// belong to the application's own handler.
inline constexpr std::string_view kPluginPrefix = "plugin:";

class App;

// What a page command receives. Runs on a worker thread.
struct CommandCall {
    std::string command;         // the command's own name, e.g. "notify"
    const nlohmann::json& args;  // always an object
    std::string window_label;
    // Turns a channel id found in the arguments into a sendable channel to the caller's page.
    std::function<PageChannel(uint64_t)> channel;
};

// The answer of a page command: a JSON value, or a rejection value (usually the error text).
struct CommandRejection {
    nlohmann::json value;
};
class CommandResult {
  public:
    CommandResult(nlohmann::json value) : value_(std::move(value)) {}
    CommandResult(CommandRejection rejection) : value_(std::move(rejection.value)), ok_(false) {}
    static CommandResult reject(std::string text) { return CommandRejection{std::move(text)}; }
    bool ok() const { return ok_; }
    const nlohmann::json& value() const { return value_; }

  private:
    nlohmann::json value_;
    bool ok_ = true;
};

// Gives a page command its answer. Called once, from any thread; it does not block.
using CommandAnswer = std::function<void(CommandResult)>;

class Service {
  public:
    explicit Service(std::string name) : name_(std::move(name)) {}
    virtual ~Service() = default;
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    const std::string& name() const { return name_; }

    // Called once while the application is built, in registration order, on the main
    // thread before the toolkit starts. An error stops start-up.
    virtual Status initialize(App&) { return ok_status(); }
    // Scripts this service adds to every page of the main window.
    virtual std::vector<std::string> page_scripts() const { return {}; }
    // A page command. Worker thread. nullopt: this service has no such command.
    virtual std::optional<CommandResult> handle_command(App&, const CommandCall&) {
        return std::nullopt;
    }
    // A page command whose answer may come later, so that one waiting for something
    // outside the process (a launch) holds no worker meanwhile. Worker thread. False: this
    // service has no such command, and `answer` is not called. Otherwise `answer` is
    // called exactly once, before or after this returns; `call` lives only until it
    // returns. The default answers at once with handle_command's result.
    virtual bool start_command(App& app, const CommandCall& call, CommandAnswer answer) {
        std::optional<CommandResult> result = handle_command(app, call);
        if (!result) return false;
        answer(std::move(*result));
        return true;
    }
    // True: `command` runs on the main thread as its message arrives, before the page's next
    // message is looked at, instead of on a worker. Only for a command that notes what the
    // main thread needs in that order and does nothing slow.
    virtual bool runs_on_main(const std::string& /*command*/) const { return false; }
    // A window was created. Main thread, before the window is handed to the program.
    virtual void on_window_created(App&, platform::Window&) {}
    // The event loop has ended: called first, before any clean-up, so that a service can
    // stop taking work from outside the process. Main thread; must not wait for anything.
    virtual void on_loop_ended(App&) {}
    // The event loop has ended. Main thread; windows still exist.
    virtual void on_exit(App&) {}

  private:
    std::string name_;
};

}  // namespace velmora::framework
