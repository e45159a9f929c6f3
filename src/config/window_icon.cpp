#include "config/window_icon.h"

namespace velmora::config {

std::vector<uint8_t> render_icon(unsigned size) {
    std::vector<uint8_t> out(static_cast<std::size_t>(size) * size * 4);
    for (unsigned py = 0; py < size; ++py) {
        for (unsigned px = 0; px < size; ++px) {
            auto p = icon_pixel(px, py, size);
            for (int c = 0; c < 4; ++c) out[(static_cast<std::size_t>(py) * size + px) * 4 + c] = p[c];
        }
    }
    return out;
}

}  // namespace velmora::config
