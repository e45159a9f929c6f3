#pragma once
// The notifications the web engine sends to org.freedesktop.Notifications by itself (a service
// worker's), on the process's shared session connection: a GDBus filter rewrites the engine's
// Notify calls with the program's name, icon and identity and the text made safe, learns the
// ids from the replies, and reports a click on one of them. The bookkeeping is
// EngineNotificationLedger's; this is the bus side.
#include <gio/gio.h>

#include <memory>
#include <string>

#include "platform/notifier.h"

namespace velmora::platform::gtk {

// Marks the Notify messages the notifier sends itself, which the filter leaves alone.
GQuark own_notification_mark();

// A picture as the "image-data" hint.
GVariant* notification_image_data(const RgbaImage& image);

// Main thread: constructed, attached, told what servers render and detached there. The filter
// itself runs on GDBus's worker thread; a click is reported on the main thread.
class EngineNotificationFilter {
  public:
    // `icon_in_theme`: the icon theme finds rules.icon_name, so no picture is added.
    EngineNotificationFilter(EngineNotificationRules rules, bool icon_in_theme);
    ~EngineNotificationFilter();
    EngineNotificationFilter(const EngineNotificationFilter&) = delete;
    EngineNotificationFilter& operator=(const EngineNotificationFilter&) = delete;

    // Puts the filter on the connection (once) and asks who owns the notification name.
    void attach(GDBusConnection* connection);
    void detach();
    // The server `owner` (its unique name) answered GetCapabilities.
    void server_answered(const std::string& owner, bool body_markup);

    struct Traffic;

  private:
    std::shared_ptr<Traffic> traffic_;
    GDBusConnection* connection_ = nullptr;  // not owned; the notifier holds it
    guint filter_ = 0;
};

}  // namespace velmora::platform::gtk
