#pragma once
// The "window-state" service: remembers each window's size, position and flags, puts a new
// window back into its saved state, keeps the states current from window events and writes
// them to the state file as they change, at exit and on request.
//
// A session can end without any clean-up (the display goes away and the toolkit ends the
// process), so the file follows the windows while the program runs: a move or resize is
// written once the window has kept still for a moment, a window shown or hidden (or created
// shown) at once.
// Those writes end in fsync and run in the background, one at a time, the newest state
// winning; the exit clean-up still writes the final state itself.
//
// Threads: restore, tracking and refresh touch windows and run on the main thread; page
// commands run on workers and post that work to the main thread, waiting for it. The cache
// has its own lock; the restore guards and the save timer are main-thread only.
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "framework/service.h"
#include "platform/result.h"
#include "platform/window.h"
#include "services/window_state/state_file.h"
#include "services/window_state/window_state.h"

namespace velmora::services::window_state {

inline constexpr const char* kServiceName = "window-state";
inline constexpr const char* kStateFileName = ".window-state.json";

struct WindowStateOptions {
    std::string filename = kStateFileName;
    uint32_t flags = flags::all;
    // The directory that holds the state file; nullopt when it cannot be determined.
    // Unset: the application data directory of the configuration's identifier.
    std::function<std::optional<std::string>(framework::App&)> directory;
    // How long after a restore the window's geometry reports are taken as the toolkit
    // carrying out the restore rather than the user's doing.
    std::chrono::milliseconds restore_settle_time{1000};
    // The clock the settle time is measured on; unset: the steady clock.
    std::function<std::chrono::steady_clock::time_point()> now;
    // How long a window must keep still after a move or resize before the state is written.
    std::chrono::milliseconds save_delay{2000};
    // Runs a write of the file away from the main thread; unset: the application's workers.
    std::function<void(std::function<void()>)> background;
};

class WindowStateService final : public framework::Service {
public:
    explicit WindowStateService(WindowStateOptions options = {});

    Status initialize(framework::App& app) override;
    std::optional<framework::CommandResult> handle_command(framework::App& app,
                                                           const framework::CommandCall& call) override;
    void on_window_created(framework::App& app, platform::Window& window) override;
    void on_loop_ended(framework::App& app) override;
    void on_exit(framework::App& app) override;

    // Puts the window into its cached state for the given flags. Main thread.
    Status restore(platform::Window& window, uint32_t state_flags);
    // Refreshes the open windows' states and writes the file. Any thread; the window reads
    // happen on the main thread.
    Status save(framework::App& app, uint32_t state_flags);

    std::optional<WindowState> cached(const std::string& label) const;

private:
    // The whole cache as file text, numbered in the order the snapshots were taken.
    struct Snapshot {
        std::string text;
        uint64_t number = 0;
    };

    void track(platform::Window& window);
    void on_event(platform::Window& window, platform::WindowEvent& event);
    // Updates the label's cache entry from the window. Main thread, cache lock held.
    void refresh_locked(platform::Window& window, WindowState& state, uint32_t state_flags);
    Status refresh_open_windows(framework::App& app, uint32_t state_flags);
    std::optional<std::string> directory(framework::App& app) const;
    std::chrono::steady_clock::time_point now() const;
    // True when a geometry report belongs to the window's own restore, which it settles.
    bool settles_restore(const std::string& label, const platform::WindowEvent& event);
    // True while the window's restore is still being carried out by the toolkit.
    bool restoring(const std::string& label) const;

    // (Re)starts the wait for the windows to keep still. Main thread.
    void save_later();
    // Refreshes the open windows with `state_flags` (their geometry only once a restore
    // has settled) and has the state written in the background when it changed. Main thread.
    void save_now(uint32_t state_flags);
    Result<Snapshot> snapshot();
    // The background half: writes the newest snapshot waiting, if any.
    void write_waiting();
    // Writes a snapshot unless a later one is already in the file. Any thread.
    Status write(const Snapshot& snapshot);

    // A restore's moves and resizes are carried out by the toolkit later, and reported by it
    // as ordinary events after restore() has returned. Until the window reports the restored
    // position and size, or the settle time has passed, its geometry reports are not the
    // user's: intermediate placements are ignored rather than recorded.
    struct RestoreGuard {
        std::optional<platform::Position> position;  // still to be reported
        std::optional<platform::Size> size;          // still to be reported
        std::chrono::steady_clock::time_point until;
    };

    WindowStateOptions options_;
    mutable std::mutex cache_mutex_;
    StateMap cache_;
    std::map<std::string, RestoreGuard> restore_guards_;  // by window label; main thread
    uint64_t snapshots_taken_ = 0;  // guarded by cache_mutex_

    framework::App* app_ = nullptr;  // set by initialize()
    uint64_t save_timer_ = 0;        // main thread; 0: none waiting
    bool loop_ended_ = false;        // main thread; nothing is scheduled after the loop

    std::mutex waiting_mutex_;  // guards the three below
    std::optional<Snapshot> waiting_;  // handed to the background, not yet taken
    bool write_scheduled_ = false;     // a background task is on its way
    std::string last_handed_;          // text of the newest snapshot handed over (or read)

    std::mutex file_mutex_;      // one writer of the state file at a time
    uint64_t written_ = 0;       // number of the snapshot in the file; guarded by file_mutex_
};

}  // namespace velmora::services::window_state
