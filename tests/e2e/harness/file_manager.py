"""The test side of the file manager double."""

import json

from .bus import BusDouble
from .file_manager_server import CONTROL_IFACE, CONTROL_PATH, NAME


class FileManager(BusDouble):
    script = "file_manager_server.py"
    name = NAME

    def calls(self):
        return json.loads(str(self.proxy(CONTROL_PATH, CONTROL_IFACE).Calls()))
