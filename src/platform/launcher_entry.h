#pragma once
// The application's entry in the desktop's launcher or dock, which can show a count over the
// application's icon. Main thread; updates never block and are dropped quietly when no one
// can show them.
#include <cstdint>
#include <string>

namespace velmora::platform {

struct LauncherEntryState {
    std::string app_uri;  // "application://<desktop-file id>.desktop"
    int64_t count = 0;
    bool count_visible = false;
};

class LauncherEntry {
public:
    virtual ~LauncherEntry() = default;
    virtual void update(const LauncherEntryState& state) = 0;
};

}  // namespace velmora::platform
