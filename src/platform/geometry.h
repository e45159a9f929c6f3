#pragma once
// Plain geometry types shared by the platform seam and the portable layers.
#include <cstdint>

namespace velmora::platform {

// Physical pixels in the desktop's coordinate space.
struct Position {
    int32_t x = 0;
    int32_t y = 0;
    bool operator==(const Position&) const = default;
};

struct Size {
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const Size&) const = default;
};

// A monitor's rectangle in physical pixels.
struct MonitorRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool contains(int64_t px, int64_t py) const {
        return px >= x && px < int64_t{x} + width && py >= y && py < int64_t{y} + height;
    }
};

}  // namespace velmora::platform
