#pragma once
// The default window icon: a white speech bubble with three dots on a violet square.
// Drawn by one function at any size, so the 32x32 image the program holds and the bundle
// icons at larger sizes are the same picture.
#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/tray.h"

namespace velmora::config {

namespace icon_detail {

struct Rgb {
    double r, g, b;
};
constexpr Rgb violet{0x6d, 0x3f, 0xd9};
constexpr Rgb white{0xff, 0xff, 0xff};

constexpr double sq(double v) { return v * v; }

// Coverage test in the unit square: 0 = background, 1 = bubble, 2 = dot.
constexpr int shape_at(double x, double y) {
    // Dots first: they sit inside the bubble.
    constexpr double dot_y = 0.44, dot_r = 0.055;
    for (double dx : {0.32, 0.5, 0.68}) {
        if (sq(x - dx) + sq(y - dot_y) <= sq(dot_r)) return 2;
    }
    // Bubble: a rounded rectangle with a tail at the lower left.
    constexpr double left = 0.16, right = 0.84, top = 0.2, bottom = 0.68, radius = 0.14;
    if (x >= left && x <= right && y >= top && y <= bottom) {
        double cx = x < left + radius ? left + radius : (x > right - radius ? right - radius : x);
        double cy = y < top + radius ? top + radius : (y > bottom - radius ? bottom - radius : y);
        if (sq(x - cx) + sq(y - cy) <= sq(radius)) return 1;
    }
    // Tail: triangle (0.26,0.66) (0.46,0.66) (0.24,0.84).
    if (y >= 0.66 && y <= 0.84) {
        double t = (y - 0.66) / 0.18;
        double l = 0.26 - 0.02 * t, r = 0.46 - 0.22 * t;
        if (x >= l && x <= r) return 1;
    }
    return 0;
}

}  // namespace icon_detail

// One RGBA pixel of the icon at size n x n, 4x4 supersampled, fully opaque.
constexpr std::array<uint8_t, 4> icon_pixel(unsigned px, unsigned py, unsigned n) {
    using namespace icon_detail;
    double white_share = 0;
    for (int sy = 0; sy < 4; ++sy) {
        for (int sx = 0; sx < 4; ++sx) {
            double x = (px + (sx + 0.5) / 4.0) / n;
            double y = (py + (sy + 0.5) / 4.0) / n;
            if (shape_at(x, y) == 1) white_share += 1.0 / 16;
        }
    }
    auto mix = [white_share](double from, double to) {
        return static_cast<uint8_t>(from + (to - from) * white_share + 0.5);
    };
    return {mix(violet.r, white.r), mix(violet.g, white.g), mix(violet.b, white.b), 255};
}

template <unsigned N>
constexpr std::array<uint8_t, std::size_t{N} * N * 4> render_icon_array() {
    std::array<uint8_t, std::size_t{N} * N * 4> out{};
    for (unsigned py = 0; py < N; ++py) {
        for (unsigned px = 0; px < N; ++px) {
            auto p = icon_pixel(px, py, N);
            for (int c = 0; c < 4; ++c) out[(std::size_t{py} * N + px) * 4 + c] = p[c];
        }
    }
    return out;
}

// The 32x32 default window icon, computed at compile time: 4,096 bytes of RGBA.
inline constexpr std::array<uint8_t, 32 * 32 * 4> default_window_icon = render_icon_array<32>();

// The same picture at any size, for bundle and theme icons.
std::vector<uint8_t> render_icon(unsigned size);

// The picture notifications carry for servers that cannot find the installed icon: 64x64,
// drawn once and shared.
std::shared_ptr<const platform::RgbaImage> notification_icon();

// The icon with an unread badge drawn over its top-right corner: a red pill holding `text`
// in white, or a plain red dot when `text` is empty. Text is drawn with a built-in digit
// font ("0"-"9" and "+"); other characters leave a gap. An image of the wrong byte count
// comes back unchanged.
platform::RgbaImage draw_badge(const platform::RgbaImage& icon, std::string_view text);

}  // namespace velmora::config
