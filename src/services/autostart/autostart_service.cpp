#include "services/autostart/autostart_service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <system_error>

#include "config/app_config.h"
#include "framework/app.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "services/autostart/desktop_entry.h"

namespace velmora::services::autostart {

namespace {

Error system_error(int code) { return Error{platform::files::error_text(code)}; }

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Makes the directories above `dir` that are missing, 0700 as the XDG base directory rules
// ask of directories made on the user's behalf (a new ~/.config is private). 0 or errno.
int make_missing_parents(const std::string& dir) {
    for (size_t slash = dir.find('/', 1); slash != std::string::npos;
         slash = dir.find('/', slash + 1)) {
        const std::string prefix = dir.substr(0, slash);
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    }
    return 0;
}

}  // namespace

AutostartService::AutostartService(std::vector<std::string> start_args)
    : Service("autostart"), start_args_(std::move(start_args)) {}

Status AutostartService::initialize(framework::App& app) {
    auto exe = current_executable_path();
    if (!exe) return Error{exe.error()};
    const auto& config = app.context<config::AppConfig>();
    // A profile's login start starts that profile.
    std::vector<std::string> args = start_args_;
    for (auto& arg : config.profile.launch_args()) args.push_back(std::move(arg));
    configure({config.display_name, config.identifier, exe.value(), std::move(args)});
    return ok_status();
}

std::optional<framework::CommandResult> AutostartService::handle_command(
    framework::App&, const framework::CommandCall& call) {
    if (call.command == "enable" || call.command == "disable") {
        Status status = call.command == "enable" ? enable() : disable();
        if (!status) return framework::CommandResult::reject(status.error());
        return framework::CommandResult(nullptr);
    }
    if (call.command == "is_enabled") {
        auto enabled = is_enabled();
        if (!enabled) return framework::CommandResult::reject(enabled.error());
        return framework::CommandResult(enabled.value());
    }
    return std::nullopt;
}

std::optional<std::string> AutostartService::entry_path() const {
    auto dir = platform::paths::autostart_dir();
    if (!dir) return std::nullopt;
    return *dir + "/" + desktop_entry_file_name(settings_.identifier);
}

Status AutostartService::enable() const {
    const std::string& program = settings_.program_path;
    // The executable may have been moved or deleted since start; an entry pointing nowhere
    // would fail silently at the next login.
    if (!exists(program)) return Error{"app path doesn't exist: " + program};
    if (program.empty() || program[0] != '/') return Error{"app path is not absolute: " + program};

    auto dir = platform::paths::autostart_dir();
    if (!dir) return Error{"Failed to find home directory"};
    // A new account may have no ~/.config yet: it is made with the folder.
    if (!exists(*dir)) {
        if (int err = make_missing_parents(*dir)) return system_error(err);
        if (::mkdir(dir->c_str(), 0777) != 0 && errno != EEXIST) return system_error(errno);
    }
    // The same durable replacement as the window state: a crash right after enabling must
    // not leave an empty or half-written login entry.
    // The page sees the system's text alone, as for every other failure here.
    if (auto failed = platform::files::replace_file(
            *dir + "/" + desktop_entry_file_name(settings_.identifier), render_desktop_entry(settings_)))
        return system_error(failed->code);
    return ok_status();
}

Status AutostartService::disable() const {
    auto path = entry_path();
    if (!path || !exists(*path)) return ok_status();
    if (::unlink(path->c_str()) != 0 && errno != ENOENT) return system_error(errno);
    return ok_status();
}

Result<bool> AutostartService::is_enabled() const {
    auto path = entry_path();
    if (!path) return Error{"Failed to find home directory"};
    // Any file of that name counts, whatever it holds.
    return exists(*path);
}

Result<std::string> current_executable_path() {
    char resolved[PATH_MAX];
    if (!::realpath("/proc/self/exe", resolved)) return system_error(errno);
    return std::string(resolved);
}

}  // namespace velmora::services::autostart
