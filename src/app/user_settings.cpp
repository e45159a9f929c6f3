#include "app/user_settings.h"

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>

#include "app/shortcuts.h"
#include "config/app_config.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace velmora::app {

namespace {

// The file holds one small object; anything larger is not ours.
constexpr std::streamsize kMaxSettingsBytes = 64 * 1024;

}  // namespace

UserSettings::UserSettings(std::string path) : path_(std::move(path)) {
    std::ifstream in(path_, std::ios::binary);
    if (!in) return;
    std::string text(kMaxSettingsBytes + 1, '\0');
    in.read(text.data(), kMaxSettingsBytes + 1);
    if (in.gcount() > kMaxSettingsBytes) return;
    text.resize(static_cast<std::size_t>(in.gcount()));
    auto root = nlohmann::json::parse(text, nullptr, false);
    if (root.is_object() && root.contains("zoom") && root["zoom"].is_number())
        zoom_ = valid_zoom(root["zoom"].get<double>());
}

double UserSettings::zoom() const {
    std::lock_guard lock(mutex_);
    return zoom_;
}

void UserSettings::set_zoom(double level, framework::WorkerPool& workers) {
    {
        std::lock_guard lock(mutex_);
        if (std::abs(level - zoom_) < 1e-9 && !dirty_) return;
        zoom_ = level;
        dirty_ = true;
        if (queued_) return;  // the task on its way writes the latest value
        queued_ = true;
    }
    // fsync can take long on a busy disk: never on the main thread.
    workers.submit([self = shared_from_this()] {
        {
            std::lock_guard lock(self->mutex_);
            self->queued_ = false;
        }
        self->flush();
    });
}

void UserSettings::flush() {
    std::lock_guard writing(write_mutex_);
    std::string text;
    {
        std::lock_guard lock(mutex_);
        if (!dirty_) return;
        dirty_ = false;
        text = nlohmann::json{{"zoom", zoom_}}.dump() + "\n";
    }
    const auto slash = path_.rfind('/');
    if (slash != std::string::npos && !platform::files::make_directories(path_.substr(0, slash)))
        return;
    // A failed write leaves the previous file whole; the level is only lost for next time.
    (void)platform::files::replace_file(path_, text);
}

namespace {

// The path of the settings file for this application; nullopt without a data directory.
std::optional<std::string> settings_path(framework::App& app) {
    auto dir = platform::paths::app_data_dir(app.context<config::AppConfig>().identifier);
    if (!dir) return std::nullopt;
    return *dir + "/" + kSettingsFileName;
}

}  // namespace

std::shared_ptr<UserSettings> open_user_settings(framework::App& app) {
    auto path = settings_path(app);
    if (!path) return nullptr;
    auto settings = std::make_shared<UserSettings>(*path);
    // A change still waiting for its worker at exit is written then.
    struct FlushAtExit {
        std::shared_ptr<UserSettings> settings;
        ~FlushAtExit() {
            if (settings) settings->flush();
        }
        FlushAtExit(std::shared_ptr<UserSettings> s) : settings(std::move(s)) {}
        FlushAtExit(FlushAtExit&& other) noexcept : settings(std::move(other.settings)) {}
    };
    app.resources().add(FlushAtExit{settings});
    return settings;
}

}  // namespace velmora::app
