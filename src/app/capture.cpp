/*
 * Decides whether a document may use the camera or microphone, and turns the capture state into
 * what the user sees: a window title, a tooltip and a marked tray picture. decide_capture and the
 * capture_* functions keep no state; CaptureIndicator holds the last reported state and passes
 * changes to its observers.
 */
#include "app/capture.h"

#include <algorithm>
#include <cmath>

#include "config/url.h"
#include "i18n/i18n.h"

namespace velmora::app {

platform::MediaDecision decide_capture(platform::MediaKind kind, const TopDocument& top,
                                       const std::string& app_host) {
    // Settled before the document checks, so a screen request goes to the engine even while the
    // window is hidden.
    if (kind == platform::MediaKind::other) return platform::MediaDecision::ask;
    if (top.leaving || !top.shown || app_host.empty()) return platform::MediaDecision::deny;
    auto url = config::parse_url(top.url);
    // The host must match whole, so a subdomain of app_host is refused.
    bool app_origin = url && url->scheme == "https" && url->host == app_host && !url->port &&
                      url->username.empty() && url->password.empty();
    return app_origin ? platform::MediaDecision::allow : platform::MediaDecision::deny;
}

namespace {

const char* in_use_text(const platform::CaptureState& state) {
    using i18n::tr;
    // TRANSLATORS: shown in the window title and the tray's hover text while in use.
    if (state.camera && state.microphone) return tr("camera and microphone in use");
    if (state.camera) return tr("camera in use");
    if (state.microphone) return tr("microphone in use");
    return "";
}

}  // namespace

std::string capture_title(const std::string& product_name, const platform::CaptureState& state) {
    if (!state.any()) return product_name;
    // TRANSLATORS: the window title while capture is on; %1$s is the product, %2$s what is on.
    return i18n::format(i18n::tr("%1$s (%2$s)"), product_name.c_str(), in_use_text(state));
}

std::string capture_tooltip(const std::string& tooltip, const platform::CaptureState& state) {
    if (!state.any()) return tooltip;
    return tooltip + "\n" + in_use_text(state);
}

platform::RgbaImage capture_tray_icon(const platform::RgbaImage& icon,
                                      const platform::CaptureState& state) {
    platform::RgbaImage out = icon;
    const int w = static_cast<int>(icon.width), h = static_cast<int>(icon.height);
    if (!state.any() || w == 0 || h == 0 || icon.rgba.size() != std::size_t(w) * h * 4)
        return out;
    // A red disc in a white ring, a third of the picture wide, in the lower-left corner
    // (the unread badge takes the upper right).
    const double size = std::min(w, h);
    // For a 24 by 24 icon, outer is 4 and inner 2.88, centred at (4, 20); the loops visit rows 16
    // to 23 and columns 0 to 8.
    const double outer = size / 6, inner = outer * 0.72;
    const double cx = outer, cy = h - outer;
    for (int py = std::max(0, int(cy - outer)); py < h; ++py) {
        for (int px = 0; px < std::min(w, int(cx + outer) + 1); ++px) {
            // Sixteen sample points per pixel smooth the edges. Each point counts once at most, so
            // the two shares never add up to more than 1.
            int ring = 0, disc = 0;
            for (int sy = 0; sy < 4; ++sy) {
                for (int sx = 0; sx < 4; ++sx) {
                    double dx = px + (sx + 0.5) / 4 - cx, dy = py + (sy + 0.5) / 4 - cy;
                    double d = std::sqrt(dx * dx + dy * dy);
                    if (d <= inner) ++disc;
                    else if (d <= outer) ++ring;
                }
            }
            if (!ring && !disc) continue;
            uint8_t* p = &out.rgba[(std::size_t(py) * w + px) * 4];
            const double a_disc = disc / 16.0, a_ring = ring / 16.0;
            const double rgb[3] = {220, 30, 40};
            for (int c = 0; c < 3; ++c) {
                double v = p[c] * (1 - a_disc - a_ring) + rgb[c] * a_disc + 255 * a_ring;
                p[c] = static_cast<uint8_t>(std::clamp(v + 0.5, 0.0, 255.0));
            }
            // Alpha moves towards opaque by the covered share: a transparent pixel half under the
            // ring (ring = 8) gets 127.5, stored as 128.
            double a = p[3] + (255 - p[3]) * (a_disc + a_ring);
            p[3] = static_cast<uint8_t>(std::clamp(a + 0.5, 0.0, 255.0));
        }
    }
    return out;
}

void CaptureIndicator::update(const platform::CaptureState& state) {
    if (state == state_) return;
    // Stored before the observers run, so one that reads state() gets the new value.
    state_ = state;
    for (auto& observer : observers_) observer(state_);
}

}  // namespace velmora::app
