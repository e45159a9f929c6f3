"""A dock double (a separate process): records every com.canonical.Unity.LauncherEntry
Update signal on the bus, as docks and task managers listen for them, and hands the
record to the harness through a control object."""

import json

import dbus.service

try:
    from .bus_double import plain, serve
except ImportError:  # run as a script
    from bus_double import plain, serve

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
    serve(NAME, lambda conn, _args: Control(conn))


if __name__ == "__main__":
    main()
