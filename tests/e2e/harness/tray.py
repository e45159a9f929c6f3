"""The test side of the tray: the watcher double, and clients for the items
and menus that apps export."""

import re

import dbus

from . import wait_until
from .bus import BusDouble
from .bus_double import plain as notify_plain
from .sni_watcher import IFACE as WATCHER_IFACE, NAME as WATCHER_NAME, PATH as WATCHER_PATH

ITEM_IFACE = "org.kde.StatusNotifierItem"
MENU_IFACE = "com.canonical.dbusmenu"
PROPS = "org.freedesktop.DBus.Properties"


def plain(value):
    """dbus-python values as plain Python data, byte arrays as bytes."""
    return notify_plain(value, byte_array=bytes)


class Watcher(BusDouble):
    script = "sni_watcher.py"
    name = WATCHER_NAME

    def _get(self, prop):
        return self.proxy(WATCHER_PATH, PROPS).Get(WATCHER_IFACE, prop)

    def registered(self):
        """Entries as registered: "<bus name><object path>"."""
        return [str(e) for e in self._get("RegisteredStatusNotifierItems")] if self.running else []

    def items(self):
        return [StatusNotifierItem(self.bus.connection(), e) for e in self.registered()]

    def wait_item(self, timeout=15):
        """Waits for the first registered item; returns a StatusNotifierItem."""
        return wait_until(lambda: self.items()[:1], timeout, "a registered tray item")[0]

    def wait_no_items(self, timeout=15):
        wait_until(lambda: not self.registered(), timeout, "the tray item to go away")


class StatusNotifierItem:
    def __init__(self, conn, entry):
        self.conn = conn
        slash = entry.index("/")
        self.service, self.path = entry[:slash], entry[slash:]

    def _iface(self, interface):
        return dbus.Interface(self.conn.get_object(self.service, self.path), interface)

    def props(self):
        """All properties (Id, Title, Status, ToolTip, IconPixmap, ItemIsMenu, Menu...)."""
        return plain(self._iface(PROPS).GetAll(ITEM_IFACE, byte_arrays=True))

    def prop(self, name):
        return plain(self._iface(PROPS).Get(ITEM_IFACE, name, byte_arrays=True))

    def activate(self, x=0, y=0):
        self._iface(ITEM_IFACE).Activate(dbus.Int32(x), dbus.Int32(y))

    def provide_activation_token(self, token):
        """What a host does before Activate so the application may take the focus."""
        self._iface(ITEM_IFACE).ProvideXdgActivationToken(dbus.String(token))

    def secondary_activate(self, x=0, y=0):
        self._iface(ITEM_IFACE).SecondaryActivate(dbus.Int32(x), dbus.Int32(y))

    def menu(self):
        return DbusMenu(self.conn, self.service, self.prop("Menu"))


class DbusMenu:
    def __init__(self, conn, service, path):
        self.iface = dbus.Interface(conn.get_object(service, path), MENU_IFACE)

    def layout(self):
        """The whole tree: {"id", "props", "children"} nested; plus "revision"."""
        revision, root = self.iface.GetLayout(0, -1, dbus.Array([], signature="s"))

        def node(entry):
            item_id, props, children = entry
            return {"id": int(item_id), "props": plain(props),
                    "children": [node(c) for c in children]}

        tree = node(root)
        tree["revision"] = int(revision)
        return tree

    def items(self):
        """Every item below the root, depth first, as dicts with defaults filled in
        (label without mnemonic marks, enabled, visible, type, toggle-type, toggle-state)."""
        out = []

        def walk(node):
            for child in node["children"]:
                p = child["props"]
                out.append({
                    "id": child["id"],
                    "label": re.sub(r"_(.)", r"\1", p.get("label", "")),
                    "enabled": p.get("enabled", True),
                    "visible": p.get("visible", True),
                    "type": p.get("type", "standard"),
                    "toggle-type": p.get("toggle-type", ""),
                    "toggle-state": p.get("toggle-state", -1),
                    "props": p,
                })
                walk(child)

        walk(self.layout())
        return out

    def find(self, label):
        matches = [i for i in self.items() if i["label"] == label]
        if not matches:
            raise LookupError(f"no menu item labelled {label!r}: "
                              f"{[i['label'] for i in self.items()]}")
        return matches[0]

    def about_to_show(self, item_id=0):
        return bool(self.iface.AboutToShow(dbus.Int32(item_id)))

    def click(self, item, timestamp=0):
        """Sends "clicked" for an item id or a label."""
        item_id = self.find(item)["id"] if isinstance(item, str) else item
        self.iface.Event(dbus.Int32(item_id), "clicked", dbus.Int32(0, variant_level=1),
                         dbus.UInt32(timestamp))
