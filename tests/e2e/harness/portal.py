"""The test side of the desktop portal double: start it with the desktop's colour scheme,
then switch it as a user does in the desktop's settings."""

import json

import dbus

from .bus import BusDouble
from .portal_server import CONTROL_IFACE, CONTROL_PATH, NAME

NO_PREFERENCE, PREFER_DARK, PREFER_LIGHT = 0, 1, 2


class DesktopPortal(BusDouble):
    script = "portal_server.py"
    name = NAME

    def set_color_scheme(self, value):
        """Changes the setting and emits SettingChanged, as the desktop's portal does."""
        self.proxy(CONTROL_PATH, CONTROL_IFACE).SetColorScheme(dbus.UInt32(value))

    def calls(self):
        """The Settings calls taken so far, oldest first."""
        return json.loads(str(self.proxy(CONTROL_PATH, CONTROL_IFACE).Calls()))
