#pragma once
// Where the desktop's notification server answers on the session bus, for the notifier and
// for the filter on the engine's own notifications alike.
#include "platform/notifier.h"

namespace velmora::platform::gtk::notification_bus {

inline constexpr const char* kBusName = kNotificationServerName;
inline constexpr const char* kObjectPath = "/org/freedesktop/Notifications";
inline constexpr const char* kInterface = "org.freedesktop.Notifications";

}  // namespace velmora::platform::gtk::notification_bus
