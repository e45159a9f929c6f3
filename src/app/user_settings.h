#pragma once
// The user's settings: the small file beside the window state ({"zoom": 1.2}), kept by one
// object that the set-up makes and hands to everything that reads or changes them (the main
// window's keys, the tray). A second object for the same file would overwrite the first's
// changes, so none is made anywhere else.
#include <memory>
#include <mutex>
#include <string>

#include "framework/app.h"

namespace velmora::app {

inline constexpr const char* kSettingsFileName = ".settings.json";

// Reads on the calling thread (a few bytes, at start-up); writes go to a worker, with the
// durable replacement, one at a time, the latest value winning; a write still waiting at exit
// is made then.
class UserSettings : public std::enable_shared_from_this<UserSettings> {
  public:
    explicit UserSettings(std::string path);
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

// The application's settings, read from their file, with a change still waiting for its
// worker written during the exit clean-up. Null without a data directory. Main thread, once,
// from the set-up.
std::shared_ptr<UserSettings> open_user_settings(framework::App& app);

}  // namespace velmora::app
