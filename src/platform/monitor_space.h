#pragma once
// Monitors in the coordinate space of window positions.
//
// The toolkit reports monitor rectangles in logical (application) pixels, each monitor with
// its own scale factor, while a window's position and size are its logical ones multiplied
// by the window's scale. Comparing the two is only meaningful in one space: every monitor is
// multiplied by the window's factor, whatever its own factor is.
#include <cstdint>
#include <vector>

#include "platform/geometry.h"

namespace velmora::platform {

// A monitor as the toolkit reports it.
struct LogicalMonitor {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    int scale = 1;  // the monitor's own factor, not used for placement
};

inline std::vector<MonitorRect> monitors_in_window_space(const std::vector<LogicalMonitor>& monitors,
                                                         int window_scale) {
    const int32_t s = window_scale > 0 ? window_scale : 1;
    std::vector<MonitorRect> out;
    out.reserve(monitors.size());
    for (const auto& m : monitors) out.push_back({m.x * s, m.y * s, m.width * s, m.height * s});
    return out;
}

}  // namespace velmora::platform
