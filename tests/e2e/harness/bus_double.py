"""What the D-Bus doubles (dock, file manager, notification server, tray watcher)
share: turning dbus-python values into plain data, and the life of the double's
process on the test bus. Each double is a script run by the harness as its own
process, so this module imports nothing from the harness."""

import argparse
import base64
import signal

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib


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


def serve(name, make_objects, add_arguments=None):
    """Connects to the bus given by --address, lets make_objects(conn, args)
    export the double's objects, then owns `name` (last, so that no call arrives
    before the objects exist) and runs until the bus goes away or SIGTERM."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", required=True)
    if add_arguments is not None:
        add_arguments(parser)
    args = parser.parse_args()

    DBusGMainLoop(set_as_default=True)
    conn = dbus.bus.BusConnection(args.address)
    objects = make_objects(conn, args)
    owned = dbus.service.BusName(name, conn, do_not_queue=True)
    loop = GLib.MainLoop()
    conn.call_on_disconnection(lambda _conn: loop.quit())
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    loop.run()
    del owned, objects
