#pragma once
// Writing out what is still queued on a bus connection when the program ends.
#include <gio/gio.h>

namespace velmora::platform::gtk {

// After the main loop has ended: replies and signals still queued on `connection` (the
// answer to the menu click that asked us to quit, the badge cleared at exit) would be lost
// with the process, so they are written out; but a bus that has stopped reading must not
// hold the exit up, so this waits at most `limit_ms`. Runs only its own main context, so
// no other pending work of the program is dispatched meanwhile.
void flush_before_exit(GDBusConnection* connection, guint limit_ms = 1000);

}  // namespace velmora::platform::gtk
