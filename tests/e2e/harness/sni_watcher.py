"""A StatusNotifierWatcher double (a separate process).

Keeps the list of registered items the way desktop watchers do, as
"<bus name><object path>", forgets an item when its owner leaves the bus, and
always claims that a host is present, so items believe they are shown.
"""

import dbus
import dbus.service

try:
    from .bus_double import serve
except ImportError:  # run as a script
    from bus_double import serve

NAME = "org.kde.StatusNotifierWatcher"
PATH = "/StatusNotifierWatcher"
IFACE = "org.kde.StatusNotifierWatcher"
PROPS = "org.freedesktop.DBus.Properties"


class Watcher(dbus.service.Object):
    def __init__(self, conn):
        super().__init__(conn, PATH)
        self.conn = conn
        self.items = []
        self.hosts = []
        conn.add_signal_receiver(self._owner_changed, "NameOwnerChanged",
                                 "org.freedesktop.DBus", "org.freedesktop.DBus",
                                 "/org/freedesktop/DBus")

    @dbus.service.method(IFACE, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        # Either a bus name (object at the usual path) or an object path on the caller.
        if service.startswith("/"):
            entry = f"{sender}{service}"
        else:
            entry = f"{service}/StatusNotifierItem"
        if entry not in self.items:
            self.items.append(entry)
            self.StatusNotifierItemRegistered(entry)

    @dbus.service.method(IFACE, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierHost(self, service, sender=None):
        if service not in self.hosts:
            self.hosts.append(str(service))
            self.StatusNotifierHostRegistered()

    @dbus.service.signal(IFACE, signature="s")
    def StatusNotifierItemRegistered(self, entry):
        pass

    @dbus.service.signal(IFACE, signature="s")
    def StatusNotifierItemUnregistered(self, entry):
        pass

    @dbus.service.signal(IFACE, signature="")
    def StatusNotifierHostRegistered(self):
        pass

    def _owner_changed(self, name, old, new):
        if new:
            return
        for entry in [e for e in self.items if e.split("/", 1)[0] in (name, old)]:
            self.items.remove(entry)
            self.StatusNotifierItemUnregistered(entry)

    def _props(self):
        return {
            "RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(True),
            "ProtocolVersion": dbus.Int32(0),
        }

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, prop):
        props = self._props()
        if interface != IFACE or prop not in props:
            raise dbus.exceptions.DBusException(
                f"no property {interface}.{prop}",
                name="org.freedesktop.DBus.Error.UnknownProperty")
        return props[prop]

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self._props() if interface in (IFACE, "") else {}

    @dbus.service.method(PROPS, in_signature="ssv", out_signature="")
    def Set(self, interface, prop, value):
        raise dbus.exceptions.DBusException(
            f"{prop} is read-only", name="org.freedesktop.DBus.Error.PropertyReadOnly")


def main():
    serve(NAME, lambda conn, _args: Watcher(conn))


if __name__ == "__main__":
    main()
