#pragma once
// Launch at login: registers the program to start with the user's session and reports and
// removes that registration. The registration file's presence is the whole state; nothing
// is kept in memory. Operations may be called from any thread; they are independent
// sequences of file-system calls, so the last one to touch the file wins.
#include <optional>
#include <string>
#include <vector>

#include "framework/service.h"
#include "platform/result.h"
#include "services/autostart/autostart_settings.h"

namespace velmora::services::autostart {

class AutostartService final : public framework::Service {
  public:
    // `start_args` follow the program path in the registration, e.g. {"--hidden"}.
    explicit AutostartService(std::vector<std::string> start_args);

    // Resolves the running executable once; failing to do so stops start-up.
    Status initialize(framework::App& app) override;
    // "enable" and "disable" answer null, "is_enabled" a boolean; failures the error text.
    std::optional<framework::CommandResult> handle_command(
        framework::App& app, const framework::CommandCall& call) override;

    // Fixes the settings. initialize() calls it; tests call it directly.
    void configure(AutostartSettings settings) { settings_ = std::move(settings); }
    const AutostartSettings& settings() const { return settings_; }

    Status enable() const;
    Status disable() const;
    Result<bool> is_enabled() const;

    // $XDG_CONFIG_HOME/autostart/<identifier>.desktop; nullopt when there is no home.
    std::optional<std::string> entry_path() const;

  private:
    std::vector<std::string> start_args_;
    AutostartSettings settings_;
};

// The absolute, canonical path of the running executable, or the system's error text.
Result<std::string> current_executable_path();

}  // namespace velmora::services::autostart
