/*
 * Produces icons as RGBA pixels computed in code and paints the unread badge onto a copy of one.
 * Pixels are stored row by row from the top, four bytes each, with colour not multiplied by alpha;
 * render_icon, blend and draw_badge all rely on that layout. The badge is drawn in two passes,
 * first the red pill with smoothed edges, then the white glyphs on top, so the passes cannot be
 * swapped.
 */
#include "config/window_icon.h"

#include <algorithm>
#include <cmath>

namespace velmora::config {

std::vector<uint8_t> render_icon(unsigned size) {
    std::vector<uint8_t> out(static_cast<std::size_t>(size) * size * 4);
    for (unsigned py = 0; py < size; ++py) {
        for (unsigned px = 0; px < size; ++px) {
            auto p = icon_pixel(px, py, size);
            // At size 64, pixel (1, 1) starts at byte (64 + 1) * 4 = 260. The cast makes the
            // product size_t, so it is not computed in unsigned.
            for (int c = 0; c < 4; ++c) out[(static_cast<std::size_t>(py) * size + px) * 4 + c] = p[c];
        }
    }
    return out;
}

std::shared_ptr<const platform::RgbaImage> notification_icon() {
    constexpr unsigned kSize = 64;
    // Rendered on the first call; later calls share the same constant image.
    static const auto icon = std::make_shared<const platform::RgbaImage>(
        platform::RgbaImage{kSize, kSize, render_icon(kSize)});
    return icon;
}

namespace {

// 3x5 glyphs, one row per byte, high bit of the low three on the left.
constexpr std::array<uint8_t, 5> glyph_rows(char c) {
    switch (c) {
        case '0': return {0b111, 0b101, 0b101, 0b101, 0b111};
        case '1': return {0b010, 0b110, 0b010, 0b010, 0b111};
        case '2': return {0b111, 0b001, 0b111, 0b100, 0b111};
        case '3': return {0b111, 0b001, 0b111, 0b001, 0b111};
        case '4': return {0b101, 0b101, 0b111, 0b001, 0b001};
        case '5': return {0b111, 0b100, 0b111, 0b001, 0b111};
        case '6': return {0b111, 0b100, 0b111, 0b101, 0b111};
        case '7': return {0b111, 0b001, 0b001, 0b001, 0b001};
        case '8': return {0b111, 0b101, 0b111, 0b101, 0b111};
        case '9': return {0b111, 0b101, 0b111, 0b001, 0b111};
        case '+': return {0b000, 0b010, 0b111, 0b010, 0b000};
        // A character without a glyph draws nothing but still takes up its width in the layout.
        default: return {0, 0, 0, 0, 0};
    }
}

constexpr icon_detail::Rgb badge_red{0xe0, 0x24, 0x24};

// Blends an opaque colour over one pixel with the given coverage (0..1).
void blend(uint8_t* p, icon_detail::Rgb c, double coverage) {
    if (coverage <= 0) return;
    double a = p[3] / 255.0;
    // Source-over compositing. The early return above guarantees a result alpha greater than zero,
    // so the division in channel is defined. Half coverage over a fully transparent pixel gives
    // the full badge colour with alpha 128, since the old colour has weight zero; over an opaque
    // pixel it gives the average of both colours.
    double out_a = coverage + a * (1 - coverage);
    auto channel = [&](double src, uint8_t dst) {
        return static_cast<uint8_t>(std::lround((src * coverage + dst * a * (1 - coverage)) / out_a));
    };
    p[0] = channel(c.r, p[0]);
    p[1] = channel(c.g, p[1]);
    p[2] = channel(c.b, p[2]);
    p[3] = static_cast<uint8_t>(std::lround(out_a * 255));
}

}  // namespace

platform::RgbaImage draw_badge(const platform::RgbaImage& icon, std::string_view text) {
    platform::RgbaImage out = icon;
    const int w = static_cast<int>(icon.width), h = static_cast<int>(icon.height);
    // A buffer whose size does not fit its dimensions is returned as it came, because the drawing
    // below indexes it by width and height.
    if (w == 0 || h == 0 || icon.rgba.size() != std::size_t(w) * h * 4) return out;
    // One font pixel is a square of `unit` image pixels: 2 at 32x32, so digits stay legible
    // at the size trays draw.
    const int size = std::min(w, h);
    // Integer division, with one pixel as the minimum for images smaller than 16.
    const int unit = std::max(1, size / 16);
    const int n = static_cast<int>(text.size());

    double pill_h, pill_w;
    if (text.empty()) {
        pill_h = pill_w = size * 0.4;
    } else {
        pill_h = 8.0 * unit;
        // Each glyph is three units wide with one unit between neighbours. At 32x32 (unit 2), "12"
        // is 2 * 6 + 2 = 14 wide and, with two units of margin per side, gives a pill of 22 by 16.
        // "9" would need only 14, so the height of 16 wins and the pill is a circle.
        double text_w = n * 3.0 * unit + (n - 1) * unit;
        pill_w = std::min<double>(w, std::max(pill_h, text_w + 4.0 * unit));
    }
    // Anchored to the top right corner; longer text grows to the left.
    const double right = w, top = 0, left = right - pill_w, bottom = top + pill_h;
    const double r = pill_h / 2;

    // The pill (a circle for the dot), 4x4 supersampled.
    for (int py = 0; py < static_cast<int>(std::ceil(bottom)) && py < h; ++py) {
        for (int px = std::max(0, static_cast<int>(left)); px < w; ++px) {
            int inside = 0;
            for (int sy = 0; sy < 4; ++sy) {
                for (int sx = 0; sx < 4; ++sx) {
                    double x = px + (sx + 0.5) / 4, y = py + (sy + 0.5) / 4;
                    if (y < top || y > bottom || x < left || x > right) continue;
                    // The nearest point on the line joining the centres of the two round ends. A
                    // sample within r of it is inside the pill; for the dot that line shrinks to a
                    // single centre.
                    double cx = std::clamp(x, left + r, right - r);
                    double cy = top + r;
                    if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) ++inside;
                }
            }
            // Sixteen samples per pixel, so 8 inside gives a coverage of one half.
            blend(&out.rgba[(std::size_t(py) * w + px) * 4], badge_red, inside / 16.0);
        }
    }

    // The text, centred in the pill, in whole font pixels.
    const int text_w = n * 3 * unit + std::max(0, n - 1) * unit;
    // For "9" at 32x32 the pill starts at x = 16, so the glyph starts at 16 + (16 - 6) / 2 = 21
    // and, vertically, at (16 - 10) / 2 = 3.
    const int x0 = static_cast<int>(std::lround(left + (pill_w - text_w) / 2));
    const int y0 = static_cast<int>(std::lround(top + (pill_h - 5.0 * unit) / 2));
    for (int i = 0; i < n; ++i) {
        auto rows = glyph_rows(text[i]);
        for (int gy = 0; gy < 5; ++gy) {
            for (int gx = 0; gx < 3; ++gx) {
                if (!(rows[gy] & (0b100 >> gx))) continue;
                for (int dy = 0; dy < unit; ++dy) {
                    for (int dx = 0; dx < unit; ++dx) {
                        int px = x0 + i * 4 * unit + gx * unit + dx, py = y0 + gy * unit + dy;
                        // Text wider than the image is clipped: five characters at 32x32 are 38
                        // wide, which puts x0 at -3.
                        if (px < 0 || py < 0 || px >= w || py >= h) continue;
                        blend(&out.rgba[(std::size_t(py) * w + px) * 4], icon_detail::white, 1.0);
                    }
                }
            }
        }
    }
    return out;
}

}  // namespace velmora::config
