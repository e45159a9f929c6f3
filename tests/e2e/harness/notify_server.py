"""A recording org.freedesktop.Notifications server (a separate process).

Records every call; a control object on the same connection lets the harness
read the record and make the server emit ActionInvoked (after ActivationToken, when
asked) or NotificationClosed, as a real server does when the user clicks or dismisses.
"""

import argparse
import base64
import json

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
CONTROL_PATH = "/org/velmora/e2e/NotificationsControl"
CONTROL_IFACE = "org.velmora.e2e.NotificationsControl"


def as_base64(data):
    return {"bytes": base64.b64encode(data).decode()}


def plain(value, byte_array=as_base64):
    """dbus-python values as plain Python data; byte arrays go through byte_array
    (base64 by default, so the result is JSON-able)."""
    if isinstance(value, (dbus.ByteArray, bytes)):
        return byte_array(bytes(value))
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.Byte, dbus.Int16, dbus.UInt16, dbus.Int32, dbus.UInt32,
                          dbus.Int64, dbus.UInt64)):
        return int(value)
    if isinstance(value, dbus.Double):
        return float(value)
    if isinstance(value, (dbus.String, dbus.ObjectPath, dbus.Signature)):
        return str(value)
    if isinstance(value, dict):
        return {str(k): plain(v, byte_array) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [plain(v, byte_array) for v in value]
    return value


class Server(dbus.service.Object):
    def __init__(self, conn, capabilities, first_id):
        super().__init__(conn, PATH)
        self.capabilities = capabilities
        self.next_id = first_id
        self.calls = []
        self.open = set()

    def record(self, method, sender, **args):
        self.calls.append({"method": method, "sender": str(sender), **args})

    @dbus.service.method(NAME, in_signature="", out_signature="as", sender_keyword="sender")
    def GetCapabilities(self, sender=None):
        self.record("GetCapabilities", sender)
        return self.capabilities

    @dbus.service.method(NAME, in_signature="", out_signature="ssss", sender_keyword="sender")
    def GetServerInformation(self, sender=None):
        self.record("GetServerInformation", sender)
        return ("velmora-e2e-notifications", "velmora", "1.0", "1.2")

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u",
                         sender_keyword="sender", byte_arrays=True)
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints,
               expire_timeout, sender=None):
        if replaces_id and int(replaces_id) in self.open:
            nid = int(replaces_id)
        else:
            nid = self.next_id
            self.next_id += 1
        self.open.add(nid)
        actions = [str(a) for a in actions]
        self.record("Notify", sender, id=nid, app_name=str(app_name),
                    replaces_id=int(replaces_id), app_icon=str(app_icon),
                    summary=str(summary), body=str(body), actions=actions,
                    action_pairs=[actions[i:i + 2] for i in range(0, len(actions) - 1, 2)],
                    hints=plain(hints), expire_timeout=int(expire_timeout))
        return dbus.UInt32(nid)

    @dbus.service.method(NAME, in_signature="u", out_signature="", sender_keyword="sender")
    def CloseNotification(self, nid, sender=None):
        self.record("CloseNotification", sender, id=int(nid))
        if int(nid) in self.open:
            self.open.discard(int(nid))
            self.NotificationClosed(nid, 3)  # closed by a call to CloseNotification

    @dbus.service.signal(NAME, signature="uu")
    def NotificationClosed(self, nid, reason):
        pass

    @dbus.service.signal(NAME, signature="us")
    def ActionInvoked(self, nid, action_key):
        pass

    @dbus.service.signal(NAME, signature="us")
    def ActivationToken(self, nid, token):
        pass


class Control(dbus.service.Object):
    def __init__(self, conn, server):
        super().__init__(conn, CONTROL_PATH)
        self.server = server

    @dbus.service.method(CONTROL_IFACE, in_signature="", out_signature="s")
    def Calls(self):
        return json.dumps(self.server.calls)

    @dbus.service.method(CONTROL_IFACE, in_signature="us", out_signature="")
    def EmitActionInvoked(self, nid, key):
        self.server.ActionInvoked(dbus.UInt32(nid), key)

    @dbus.service.method(CONTROL_IFACE, in_signature="us", out_signature="")
    def EmitActivationToken(self, nid, token):
        self.server.ActivationToken(dbus.UInt32(nid), token)

    @dbus.service.method(CONTROL_IFACE, in_signature="uu", out_signature="")
    def EmitNotificationClosed(self, nid, reason):
        self.server.open.discard(int(nid))
        self.server.NotificationClosed(dbus.UInt32(nid), dbus.UInt32(reason))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", required=True)
    parser.add_argument("--capabilities", default="actions,body,sound")
    parser.add_argument("--first-id", type=int, default=1)
    args = parser.parse_args()

    DBusGMainLoop(set_as_default=True)
    conn = dbus.bus.BusConnection(args.address)
    caps = [c for c in args.capabilities.split(",") if c]
    server = Server(conn, caps, args.first_id)
    Control(conn, server)
    # Own the name last, so a call never arrives before the objects exist.
    name = dbus.service.BusName(NAME, conn, do_not_queue=True)
    loop = GLib.MainLoop()
    conn.call_on_disconnection(lambda _conn: loop.quit())
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, loop.quit)
    loop.run()
    del name


if __name__ == "__main__":
    main()
