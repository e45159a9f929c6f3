#include "platform/gtk/engine_tuning.h"

#include <glob.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace velmora::platform::gtk {
namespace {

// True when nothing but a software rasteriser can draw: no DRM render node we may open,
// or Mesa told to render in software. Checked without making a GL context, which would
// cost start-up time.
bool software_rendering_only() {
    if (const char* sw = std::getenv("LIBGL_ALWAYS_SOFTWARE"); sw && *sw && std::strcmp(sw, "0") != 0) {
        return true;
    }
    glob_t nodes{};
    bool usable = false;
    if (glob("/dev/dri/renderD*", 0, nullptr, &nodes) == 0) {
        for (size_t i = 0; i < nodes.gl_pathc && !usable; ++i) {
            usable = access(nodes.gl_pathv[i], R_OK | W_OK) == 0;
        }
    }
    globfree(&nodes);
    return !usable;
}

}  // namespace

// Measured with bench/run.sh on the stand-in page and not kept, because they bought nothing
// measurable here (December 2026, WebKitGTK 2.50):
// - the document-viewer cache model and turning the page cache off: the program never
//   navigates back and forth, and the tree's memory did not move;
// - memory-pressure settings with a low limit (80 MiB web, 32 MiB network): at the default
//   poll interval no change; at a 5 s poll about 7 MiB less in the network process for two
//   to three times the idle CPU of the whole tree;
// - releasing the memory cache and trimming our heap when the window is hidden: no change.
void tune_web_settings(WebKitSettings* settings) {
    // Composited with a software GL the web process held about 65 MiB more than drawing
    // without compositing (the whole tree 0.76x of a bare WebKit window instead of 0.99x,
    // screenshots differing only in glyph anti-aliasing), and started no slower. With a GPU, compositing stays
    // the engine's choice.
    if (software_rendering_only()) {
        webkit_settings_set_hardware_acceleration_policy(settings,
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
}

}  // namespace velmora::platform::gtk
