"""The test side of the dock double: the launcher-entry updates apps broadcast."""

import json

from . import wait_until
from .bus import BusDouble
from .dock_server import CONTROL_IFACE, CONTROL_PATH, NAME


class Dock(BusDouble):
    script = "dock_server.py"
    name = NAME

    def updates(self, app_uri=None):
        """Every Update heard so far, oldest first: {"app_uri", "properties", ...}."""
        found = json.loads(str(self.proxy(CONTROL_PATH, CONTROL_IFACE).Updates()))
        return [u for u in found if app_uri is None or u["app_uri"] == app_uri]

    def wait_update(self, predicate, app_uri=None, timeout=10, what="a launcher-entry update"):
        """Waits until the latest update for app_uri satisfies predicate(properties)."""
        def latest():
            found = self.updates(app_uri)
            return found and predicate(found[-1]["properties"]) and found[-1]
        return wait_until(latest, timeout, what)
