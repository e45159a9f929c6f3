"""A file manager double (a separate process): owns org.freedesktop.FileManager1 and
records the items apps ask it to show."""

import json

import dbus.service

try:
    from .bus_double import serve
except ImportError:  # run as a script
    from bus_double import serve

NAME = "org.freedesktop.FileManager1"
PATH = "/org/freedesktop/FileManager1"
CONTROL_PATH = "/org/velmora/e2e/FileManagerControl"
CONTROL_IFACE = "org.velmora.e2e.FileManagerControl"


class FileManager(dbus.service.Object):
    def __init__(self, conn):
        super().__init__(conn, PATH)
        self.calls = []

    @dbus.service.method(NAME, in_signature="ass", out_signature="")
    def ShowItems(self, uris, startup_id):
        self.calls.append({"method": "ShowItems", "uris": [str(u) for u in uris],
                           "startup_id": str(startup_id)})

    @dbus.service.method(NAME, in_signature="ass", out_signature="")
    def ShowFolders(self, uris, startup_id):
        self.calls.append({"method": "ShowFolders", "uris": [str(u) for u in uris],
                           "startup_id": str(startup_id)})


class Control(dbus.service.Object):
    def __init__(self, conn, manager):
        super().__init__(conn, CONTROL_PATH)
        self.manager = manager

    @dbus.service.method(CONTROL_IFACE, in_signature="", out_signature="s")
    def Calls(self):
        return json.dumps(self.manager.calls)


def main():
    serve(NAME, lambda conn, _args: Control(conn, FileManager(conn)))


if __name__ == "__main__":
    main()
