/*
 * Repairs tray text, then caps it, since cap_utf8 needs valid UTF-8; menu ids and the other
 * options pass through unchanged.
 */
#include "platform/tray.h"

#include "platform/utf8.h"

namespace velmora::platform {

std::string tray_text(std::string_view text) {
    return cap_utf8(valid_utf8(text), kMaxTrayTextBytes);
}

TrayOptions tray_options_as_shown(TrayOptions options) {
    options.tooltip = tray_text(options.tooltip);
    for (auto& item : options.menu) item.label = tray_text(item.label);
    return options;
}

}  // namespace velmora::platform
