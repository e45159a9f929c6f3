#pragma once
// One window's remembered geometry and flags, and the bits that select which of them are
// saved and restored.
#include <cstdint>

namespace velmora::services::window_state {

namespace flags {
inline constexpr uint32_t size = 1;
inline constexpr uint32_t position = 2;
inline constexpr uint32_t maximized = 4;
inline constexpr uint32_t visible = 8;
inline constexpr uint32_t decorations = 16;
inline constexpr uint32_t fullscreen = 32;
inline constexpr uint32_t all = 63;
}  // namespace flags

// Sizes are inner sizes and positions outer positions, in physical pixels.
struct WindowState {
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t x = 0;
    int32_t y = 0;
    int32_t prev_x = 0;
    int32_t prev_y = 0;
    bool maximized = false;
    bool visible = true;
    bool decorated = true;
    bool fullscreen = false;

    bool operator==(const WindowState&) const = default;
    // A stored default state carries no information and counts as "nothing stored".
    bool is_default() const { return *this == WindowState{}; }
};

}  // namespace velmora::services::window_state
