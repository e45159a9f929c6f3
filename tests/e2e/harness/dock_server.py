"""A dock double (a separate process): records every com.canonical.Unity.LauncherEntry
Update signal on the bus, as docks and task managers listen for them, and hands the
record to the harness through a control object."""

import argparse
import json

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

try:
    from .notify_server import plain
except ImportError:  # run as a script
    from notify_server import plain

NAME = "org.velmora.e2e.Dock"
CONTROL_PATH = "/org/velmora/e2e/Dock"
CONTROL_IFACE = "org.velmora.e2e.Dock"
ENTRY_IFACE = "com.canonical.Unity.LauncherEntry"


class Control(dbus.service.Object):
    def __init__(self, conn):
        super().__init__(conn, CONTROL_PATH)
        self.updates = []
        conn.add_signal_receiver(self._update, "Update", ENTRY_IFACE, None, None,
                                 sender_keyword="sender", path_keyword="path")

    def _update(self, app_uri, properties, sender=None, path=None):
        self.updates.append({"app_uri": str(app_uri), "properties": plain(properties),
                             "sender": str(sender), "path": str(path)})

    @dbus.service.method(CONTROL_IFACE, in_signature="", out_signature="s")
    def Updates(self):
        return json.dumps(self.updates)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", required=True)
    args = parser.parse_args()
    DBusGMainLoop(set_as_default=True)
    conn = dbus.bus.BusConnection(args.address)
    Control(conn)
    name = dbus.service.BusName(NAME, conn, do_not_queue=True)
    loop = GLib.MainLoop()
    conn.call_on_disconnection(lambda _conn: loop.quit())
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, loop.quit)
    loop.run()
    del name


if __name__ == "__main__":
    main()
