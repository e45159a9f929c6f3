#pragma once
// The main window's keys (Ctrl+Q quits, Ctrl+W hides, Ctrl+R and F5 reload, F11 full screen, zoom with
// Ctrl+plus, Ctrl+minus, Ctrl+0 and Ctrl+wheel) and the zoom level kept across restarts.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "framework/app.h"
#include "platform/window.h"

namespace velmora::app {

enum class Shortcut { quit, hide_window, reload, toggle_fullscreen, zoom_in, zoom_out, zoom_reset };

// What a key press means to the program; nullopt leaves it to the page.
std::optional<Shortcut> shortcut_for(const platform::KeyInput& key);

// The zoom levels the keys step through, 30 % to 300 %, as browsers have them.
inline constexpr double kZoomLevels[] = {0.3, 0.5,  0.67, 0.8, 0.9, 1.0, 1.1,
                                         1.2, 1.33, 1.5,  1.7, 2.0, 2.4, 3.0};
// The next level above or below `level` (which need not be one of the steps); the ends stay.
double zoom_in(double level);
double zoom_out(double level);
// A level read from a file: inside the range, else 1.0.
double valid_zoom(double level);

inline constexpr const char* kSettingsFileName = ".settings.json";

// The small settings file beside the window state ({"zoom": 1.2}). Reads on the calling
// thread (a few bytes, at start-up); writes go to a worker, with the durable replacement,
// one at a time, the latest value winning; a write still waiting at exit is made then.
class Settings : public std::enable_shared_from_this<Settings> {
  public:
    explicit Settings(std::string path);
    double zoom() const;
    // Remembers the level and has it written. Main thread.
    void set_zoom(double level, framework::WorkerPool& workers);
    // Writes a pending change now. Any thread.
    void flush();

  private:
    std::string path_;
    mutable std::mutex mutex_;
    double zoom_ = 1.0;
    bool dirty_ = false;      // a change not yet on disk
    bool queued_ = false;     // a worker task is on its way
    std::mutex write_mutex_;  // one writer of the file at a time
};

// The path of the settings file for this application; nullopt without a data directory.
std::optional<std::string> settings_path(framework::App& app);

// The handler the main window reports its keys to. `settings` may be null (no file).
platform::KeyHandler main_window_keys(framework::App& app, std::shared_ptr<Settings> settings);

}  // namespace velmora::app
