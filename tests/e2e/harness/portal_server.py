"""A desktop portal double (a separate process): owns org.freedesktop.portal.Desktop and
serves org.freedesktop.portal.Settings with the appearance namespace's colour scheme, which
tests change as a user does in the desktop's settings.

Options: --color-scheme N (0 no preference, 1 prefer dark, 2 prefer light); --no-setting
(a portal without the key: reads fail with NotFound, as the real one does); --version 1 (an
older portal with Read only; ReadOne is an unknown method there); --silent (takes calls and
never answers them, like a portal stuck in start-up).
"""

import json

import dbus
import dbus.service

try:
    from .bus_double import serve
except ImportError:  # run as a script
    from bus_double import serve

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
SETTINGS_IFACE = "org.freedesktop.portal.Settings"
PROPS = "org.freedesktop.DBus.Properties"
APPEARANCE = "org.freedesktop.appearance"
COLOR_SCHEME = "color-scheme"
CONTROL_PATH = "/org/velmora/e2e/PortalControl"
CONTROL_IFACE = "org.velmora.e2e.PortalControl"


def not_found(namespace, key):
    return dbus.exceptions.DBusException(
        f"Requested setting {namespace}.{key} not found",
        name="org.freedesktop.portal.Error.NotFound")


class Settings(dbus.service.Object):
    def __init__(self, conn, args):
        super().__init__(conn, PATH)
        self.values = {}
        if args.color_scheme is not None and not args.no_setting:
            self.values[(APPEARANCE, COLOR_SCHEME)] = dbus.UInt32(args.color_scheme)
        self.version = args.version
        self.silent = args.silent
        self.calls = []
        self.unanswered = []  # kept, so the calls stay open

    def _value(self, namespace, key):
        try:
            return self.values[(str(namespace), str(key))]
        except KeyError:
            raise not_found(namespace, key) from None

    @dbus.service.method(SETTINGS_IFACE, in_signature="ss", out_signature="v",
                         async_callbacks=("reply", "fail"))
    def ReadOne(self, namespace, key, reply, fail):
        self.calls.append({"method": "ReadOne", "namespace": str(namespace), "key": str(key)})
        if self.silent:
            self.unanswered.append(reply)
            return
        if self.version < 2:
            fail(dbus.exceptions.DBusException(
                "No such method 'ReadOne'", name="org.freedesktop.DBus.Error.UnknownMethod"))
            return
        try:
            reply(self._value(namespace, key))
        except dbus.exceptions.DBusException as e:
            fail(e)

    # The deprecated form: the value comes wrapped in one more variant.
    @dbus.service.method(SETTINGS_IFACE, in_signature="ss", out_signature="v",
                         async_callbacks=("reply", "fail"))
    def Read(self, namespace, key, reply, fail):
        self.calls.append({"method": "Read", "namespace": str(namespace), "key": str(key)})
        if self.silent:
            self.unanswered.append(reply)
            return
        try:
            value = self._value(namespace, key)
        except dbus.exceptions.DBusException as e:
            fail(e)
            return
        reply(dbus.UInt32(value, variant_level=2))

    @dbus.service.method(SETTINGS_IFACE, in_signature="as", out_signature="a{sa{sv}}")
    def ReadAll(self, namespaces):
        self.calls.append({"method": "ReadAll", "namespaces": [str(n) for n in namespaces]})
        out = {}
        for (namespace, key), value in self.values.items():
            if not namespaces or namespace in namespaces:
                out.setdefault(namespace, dbus.Dictionary({}, signature="sv"))[key] = value
        return dbus.Dictionary(out, signature="sa{sv}")

    @dbus.service.signal(SETTINGS_IFACE, signature="ssv")
    def SettingChanged(self, namespace, key, value):
        pass

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, prop):
        if interface == SETTINGS_IFACE and prop == "version":
            return dbus.UInt32(self.version)
        raise dbus.exceptions.DBusException(
            f"no property {interface}.{prop}", name="org.freedesktop.DBus.Error.UnknownProperty")

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {"version": dbus.UInt32(self.version)} if interface == SETTINGS_IFACE else {}

    def set_color_scheme(self, value):
        self.values[(APPEARANCE, COLOR_SCHEME)] = dbus.UInt32(value)
        self.SettingChanged(APPEARANCE, COLOR_SCHEME, dbus.UInt32(value))


class Control(dbus.service.Object):
    def __init__(self, conn, settings):
        super().__init__(conn, CONTROL_PATH)
        self.settings = settings

    @dbus.service.method(CONTROL_IFACE, in_signature="u", out_signature="")
    def SetColorScheme(self, value):
        self.settings.set_color_scheme(int(value))

    @dbus.service.method(CONTROL_IFACE, in_signature="", out_signature="s")
    def Calls(self):
        return json.dumps(self.settings.calls)


def add_arguments(parser):
    parser.add_argument("--color-scheme", type=int, default=None)
    parser.add_argument("--no-setting", action="store_true")
    parser.add_argument("--version", type=int, default=2)
    parser.add_argument("--silent", action="store_true")


def main():
    serve(NAME, lambda conn, args: Control(conn, Settings(conn, args)), add_arguments)


if __name__ == "__main__":
    main()
