#pragma once
// The launcher on Linux: GIO's default handlers for URLs and files, and the file manager's
// org.freedesktop.FileManager1 interface for revealing items. Main thread; never blocks it.
#include "platform/launcher.h"

namespace velmora::platform::gtk {

class GtkLauncher final : public Launcher {
public:
    // `target` is a URL or an absolute path. A `program` is looked up among the installed
    // applications by desktop id, then by executable or name, then as an executable on PATH;
    // it is never passed through a shell. The lookup runs off the main thread; `done` is
    // called on the main thread.
    void open(const std::string& target, const std::optional<std::string>& program,
              LaunchDone done) override;
    // Asks the session's file manager to show the items selected. Paths must be absolute.
    void reveal(const std::vector<std::string>& paths, const std::string& activation_token,
                LaunchDone done) override;
};

}  // namespace velmora::platform::gtk
