"""The test side of the recording notification server."""

import json

from . import wait_until
from .bus import BusDouble
from .notify_server import CONTROL_IFACE, CONTROL_PATH, NAME

# Reasons for NotificationClosed, as the notification protocol numbers them.
EXPIRED, DISMISSED, CLOSED_BY_CALL, UNDEFINED = 1, 2, 3, 4


class Notifications(BusDouble):
    """Start options: start(capabilities=[...], first_id=N, notify_mode="show"|"refuse"|
    "silent", hold_capabilities=False); see notify_server.py."""

    script = "notify_server.py"
    name = NAME

    def __init__(self, bus, log_dir):
        super().__init__(bus, log_dir)
        self._earlier = []  # calls recorded by instances since stopped

    def start(self, capabilities=("actions", "body", "sound"), first_id=1, notify_mode="show",
              hold_capabilities=False):
        return super().start("--capabilities", ",".join(capabilities),
                             "--first-id", str(first_id), "--notify-mode", notify_mode,
                             *(["--hold-capabilities"] if hold_capabilities else []))

    def stop(self):
        if self.running:
            self._earlier += self._current()
        super().stop()

    def restart(self, **options):
        self.stop()
        return self.start(**options)

    def _control(self):
        return self.proxy(CONTROL_PATH, CONTROL_IFACE)

    def _current(self):
        return json.loads(str(self._control().Calls())) if self.running else []

    def all_calls(self):
        """Every call received, by this and earlier runs of the server, in order."""
        return self._earlier + self._current()

    def calls(self, method="Notify"):
        return [c for c in self.all_calls() if c["method"] == method]

    def wait_notify(self, count=1, timeout=10):
        """Waits until at least `count` Notify calls arrived; returns all of them."""
        return wait_until(lambda: len(self.calls()) >= count and self.calls(), timeout,
                          f"{count} Notify call(s)")

    def set_notify_mode(self, mode):
        """"show", "refuse" (an error reply) or "silent" (no reply at all), from now on."""
        self._control().SetNotifyMode(mode)

    def release_capabilities(self):
        self._control().ReleaseCapabilities()

    def invoke_action(self, nid, key="default", token=None):
        """As if the user clicked the notification's action `key` ("default": the body).
        With a token, ActivationToken comes first, as servers that support it send it."""
        if token is not None:
            self._control().EmitActivationToken(nid, token)
        self._control().EmitActionInvoked(nid, key)

    def send_activation_token(self, nid, token):
        self._control().EmitActivationToken(nid, token)

    def close(self, nid, reason=DISMISSED):
        self._control().EmitNotificationClosed(nid, reason)
