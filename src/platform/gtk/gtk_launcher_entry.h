#pragma once
// The launcher entry on Linux: com.canonical.Unity.LauncherEntry "Update" signals on the
// session bus, which KDE Plasma's task manager, Ubuntu's dock, Dash to Dock and Plank show.
// Main thread. The bus is reached asynchronously; the latest state is sent once it is there.
#include <memory>

#include "platform/launcher_entry.h"

namespace velmora::platform::gtk {

class GtkLauncherEntry final : public LauncherEntry {
public:
    GtkLauncherEntry();
    ~GtkLauncherEntry() override;

    void update(const LauncherEntryState& state) override;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace velmora::platform::gtk
