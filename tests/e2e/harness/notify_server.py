"""A recording org.freedesktop.Notifications server (a separate process).

Records every call; a control object on the same connection lets the harness
read the record and make the server emit ActionInvoked (after ActivationToken, when
asked) or NotificationClosed, as a real server does when the user clicks or dismisses.

Faults: in the Notify mode "refuse" every Notify gets an error reply, in "silent" none
at all (the caller's call runs into its time-out); "show" is the normal one. The mode is
set at start and may be changed while running. With --hold-capabilities the answer to
GetCapabilities waits until the first Notify has come (or ReleaseCapabilities).

The server also answers Notify under another name (ALSO_NAME) and on another path
(OTHER_PATH), and records where each call was addressed ("destination", "path"): what a
client sends elsewhere can be told apart from what it sends to the server.
"""

import json

import dbus
import dbus.service

try:
    from .bus_double import plain, serve
except ImportError:  # run as a script
    from bus_double import plain, serve

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
ALSO_NAME = "org.velmora.e2e.Notifications"
OTHER_PATH = "/org/velmora/e2e/Notifications"
CONTROL_PATH = "/org/velmora/e2e/NotificationsControl"
CONTROL_IFACE = "org.velmora.e2e.NotificationsControl"


NOTIFY_MODES = ("show", "refuse", "silent")


class Refused(dbus.DBusException):
    _dbus_error_name = "org.freedesktop.Notifications.Error.Refused"


class Server(dbus.service.Object):
    def __init__(self, conn, capabilities, first_id, notify_mode, hold_capabilities):
        super().__init__(conn, PATH)
        self.capabilities = capabilities
        self.next_id = first_id
        self.calls = []
        self.open = set()
        self.notify_mode = notify_mode
        self.unanswered = []  # the reply callbacks of silent Notify calls, never called
        self.held = [] if hold_capabilities else None  # GetCapabilities replies waiting

    def release_capabilities(self):
        held, self.held = self.held or [], None
        for reply in held:
            reply(self.capabilities)

    def record(self, method, sender, **args):
        self.calls.append({"method": method, "sender": str(sender), **args})

    @dbus.service.method(NAME, in_signature="", out_signature="as", sender_keyword="sender",
                         async_callbacks=("reply", "error"))
    def GetCapabilities(self, sender=None, reply=None, error=None):
        self.record("GetCapabilities", sender)
        if self.held is not None:
            self.held.append(reply)
        else:
            reply(self.capabilities)

    @dbus.service.method(NAME, in_signature="", out_signature="ssss", sender_keyword="sender")
    def GetServerInformation(self, sender=None):
        self.record("GetServerInformation", sender)
        return ("velmora-e2e-notifications", "velmora", "1.0", "1.2")

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u",
                         sender_keyword="sender", byte_arrays=True,
                         async_callbacks=("reply", "error"), message_keyword="message")
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints,
               expire_timeout, sender=None, reply=None, error=None, message=None):
        mode = self.notify_mode
        nid = None
        if mode == "show":
            if replaces_id and int(replaces_id) in self.open:
                nid = int(replaces_id)
            else:
                nid = self.next_id
                self.next_id += 1
            self.open.add(nid)
        actions = [str(a) for a in actions]
        self.record("Notify", sender, id=nid, mode=mode,
                    destination=str(message.get_destination()), path=str(message.get_path()),
                    app_name=str(app_name),
                    replaces_id=int(replaces_id), app_icon=str(app_icon),
                    summary=str(summary), body=str(body), actions=actions,
                    action_pairs=[actions[i:i + 2] for i in range(0, len(actions) - 1, 2)],
                    hints=plain(hints), expire_timeout=int(expire_timeout))
        if self.held is not None:
            self.release_capabilities()
        if mode == "show":
            reply(dbus.UInt32(nid))
        elif mode == "refuse":
            error(Refused("notifications are turned off"))
        else:
            self.unanswered.append(reply)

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


class OtherPath(dbus.service.Object):
    """Notify on another object of the same server, recorded with the rest."""

    def __init__(self, conn, server):
        super().__init__(conn, OTHER_PATH)
        self.server = server

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u",
                         sender_keyword="sender", byte_arrays=True,
                         async_callbacks=("reply", "error"), message_keyword="message")
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints,
               expire_timeout, sender=None, reply=None, error=None, message=None):
        self.server.Notify(app_name, replaces_id, app_icon, summary, body, actions, hints,
                           expire_timeout, sender=sender, reply=reply, error=error,
                           message=message)


class Control(dbus.service.Object):
    def __init__(self, conn, server):
        super().__init__(conn, CONTROL_PATH)
        self.server = server

    @dbus.service.method(CONTROL_IFACE, in_signature="", out_signature="s")
    def Calls(self):
        return json.dumps(self.server.calls)

    @dbus.service.method(CONTROL_IFACE, in_signature="s", out_signature="")
    def SetNotifyMode(self, mode):
        if str(mode) not in NOTIFY_MODES:
            raise ValueError(f"unknown Notify mode {mode}")
        self.server.notify_mode = str(mode)

    @dbus.service.method(CONTROL_IFACE, in_signature="", out_signature="")
    def ReleaseCapabilities(self):
        self.server.release_capabilities()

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
    def add_arguments(parser):
        parser.add_argument("--capabilities", default="actions,body,sound")
        parser.add_argument("--first-id", type=int, default=1)
        parser.add_argument("--notify-mode", choices=NOTIFY_MODES, default="show")
        parser.add_argument("--hold-capabilities", action="store_true")

    def make_objects(conn, args):
        caps = [c for c in args.capabilities.split(",") if c]
        server = Server(conn, caps, args.first_id, args.notify_mode, args.hold_capabilities)
        also = dbus.service.BusName(ALSO_NAME, conn, do_not_queue=True)
        return server, OtherPath(conn, server), Control(conn, server), also

    serve(NAME, make_objects, add_arguments)


if __name__ == "__main__":
    main()
