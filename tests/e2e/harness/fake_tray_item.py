"""A minimal tray item with a two-entry menu: the subject of the harness's
own check of its tray clients. Prints each call it receives, one per line."""

import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
PROPS = "org.freedesktop.DBus.Properties"


class Item(dbus.service.Object):
    def __init__(self, conn):
        super().__init__(conn, "/StatusNotifierItem")
        self.props = {
            "Id": "fake", "Title": "Fake item", "Status": "Active", "Category": "Communications",
            "ItemIsMenu": dbus.Boolean(False), "Menu": dbus.ObjectPath("/Menu"),
            "ToolTip": dbus.Struct(("", dbus.Array([], signature="(iiay)"), "Fake tip", ""),
                                   signature="sa(iiay)ss"),
            "IconPixmap": dbus.Array([dbus.Struct((1, 1, dbus.ByteArray(b"\xff\x00\x00\xff")),
                                                  signature="iiay")], signature="(iiay)"),
        }

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.props[name]

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.props

    @dbus.service.method(ITEM, in_signature="ii", out_signature="")
    def Activate(self, x, y):
        print(f"Activate {x} {y}", flush=True)


class Menu(dbus.service.Object):
    def __init__(self, conn):
        super().__init__(conn, "/Menu")

    @dbus.service.method(MENU, in_signature="iias", out_signature="u(ia{sv}av)")
    def GetLayout(self, parent, depth, names):
        def entry(item_id, props):
            return dbus.Struct((item_id, dbus.Dictionary(props, signature="sv"),
                                dbus.Array([], signature="v")), signature="ia{sv}av")
        children = [entry(1, {"label": "_Show"}),
                    entry(2, {"type": "separator"}),
                    entry(3, {"label": "Start at login", "toggle-type": "checkmark",
                              "toggle-state": dbus.Int32(1)})]
        root = dbus.Struct((0, dbus.Dictionary({"children-display": "submenu"}, signature="sv"),
                            dbus.Array(children, signature="v")), signature="ia{sv}av")
        return dbus.UInt32(7), root

    @dbus.service.method(MENU, in_signature="isvu", out_signature="")
    def Event(self, item_id, name, data, timestamp):
        print(f"Event {item_id} {name}", flush=True)

    @dbus.service.method(MENU, in_signature="i", out_signature="b")
    def AboutToShow(self, item_id):
        return False


def main():
    DBusGMainLoop(set_as_default=True)
    conn = dbus.SessionBus()
    Item(conn)
    Menu(conn)
    watcher = conn.get_object("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher")
    watcher.RegisterStatusNotifierItem("/StatusNotifierItem",
                                       dbus_interface="org.kde.StatusNotifierWatcher")
    print("registered", flush=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    sys.exit(main())
