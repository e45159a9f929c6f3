#pragma once
// A desktop notification sent by the launcher itself, for what it has to tell the user
// before (or instead of) loading the GUI library: when the program is started from the
// desktop, nobody reads its standard error.
//
// The launcher links only the C and C++ runtimes, so it speaks the few D-Bus messages this
// needs on its own: it connects to the session bus, authenticates as its user (EXTERNAL),
// says Hello and calls org.freedesktop.Notifications.Notify, then waits for the reply. Loading
// a D-Bus library (or the toolkit) for one message would cost the launch more than the
// message, and pull GLib into a process that may run beside nothing else of ours.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::launch {

struct DesktopNotice {
    std::string app_name;
    std::string icon;           // an icon name from the theme
    std::string desktop_entry;  // the desktop file's id, without ".desktop"
    std::string summary;
    // Plain text without '&', '<' or '>': some servers read markup in the body and some
    // do not, and finding out would cost another round trip.
    std::string body;
};

// One address the session bus listens at: a Unix socket path, or an abstract name.
struct BusAddress {
    std::string path;
    bool abstract = false;
};

// The usable addresses of a D-Bus address list ("unix:path=...;unix:abstract=..."), in order.
// Other transports, and entries that are not well formed, are left out.
std::vector<BusAddress> parse_bus_addresses(std::string_view list);

// The session bus's addresses: DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus.
std::vector<BusAddress> session_bus_addresses();

// The Notify call as it goes on the wire, with `serial`.
std::string notify_message(const DesktopNotice& notice, uint32_t serial);

// Shows `notice` through the session bus's notification server. True when the server
// answered the call; false when there is no bus or no server, or no answer within `limit`.
bool send_desktop_notice(const DesktopNotice& notice,
                         std::chrono::milliseconds limit = std::chrono::seconds(3));

}  // namespace velmora::launch
