"""A private session bus, and a base for the D-Bus doubles that run on it."""

import os
import subprocess

import dbus

from . import PYTHON, manage, stop_process, wait_until

# No service directories: nothing is ever bus-activated, so a name is owned
# exactly when a test started something that owns it.
CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
  <!-- As a desktop session bus has it: a server that never answers is not cut off by the
       bus's own small default. -->
  <limit name="max_replies_per_connection">50000</limit>
</busconfig>
"""


class SessionBus:
    def __init__(self, session_dir):
        socket = os.path.join(session_dir, "bus")
        config = os.path.join(session_dir, "bus.conf")
        with open(config, "w") as f:
            f.write(CONFIG.format(socket=socket))
        self.log = open(os.path.join(session_dir, "bus.log"), "ab")
        self.daemon = manage(subprocess.Popen(
            ["dbus-daemon", "--nofork", "--nopidfile", f"--config-file={config}",
             "--print-address=1"],
            stdout=subprocess.PIPE, stderr=self.log, stdin=subprocess.DEVNULL, start_new_session=True))
        # The address is printed once the daemon listens.
        self.address = self.daemon.stdout.readline().decode().strip()
        if not self.address:
            raise RuntimeError(f"dbus-daemon did not start; see {self.log.name}")
        self.env = {"DBUS_SESSION_BUS_ADDRESS": self.address}
        self._conn = None

    def connection(self):
        """The harness's own blocking connection (no main loop; no signals)."""
        if self._conn is None:
            self._conn = dbus.bus.BusConnection(self.address)
        return self._conn

    def has_owner(self, name):
        return bool(self.connection().name_has_owner(name))

    def wait_owner(self, name, present=True, timeout=10):
        wait_until(lambda: self.has_owner(name) == present, timeout,
                   f"{name} to be {'owned' if present else 'released'} on the bus")

    def close(self):
        if self._conn is not None:
            self._conn.close()
        stop_process(self.daemon)
        self.log.close()


class BusDouble:
    """A helper process (a python3-dbus script in this package) owning `name`.

    Tests may stop it and start it again, to see the app cope with a missing
    or restarting server.
    """

    script = None
    name = None

    def __init__(self, bus, log_dir, args=()):
        self.bus = bus
        self.log_path = os.path.join(log_dir, f"{os.path.splitext(self.script)[0]}.log")
        self.args = list(args)
        self.proc = None

    @property
    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def start(self, *args):
        if self.running:
            raise RuntimeError(f"{self.name} double is already running")
        if args:
            self.args = list(args)
        log = open(self.log_path, "ab")
        self.proc = manage(subprocess.Popen(
            [PYTHON, os.path.join(os.path.dirname(__file__), self.script),
             "--address", self.bus.address, *self.args],
            stdout=log, stderr=log, stdin=subprocess.DEVNULL, start_new_session=True))
        log.close()
        wait_until(lambda: self._up(), 10, f"{self.name} double to own its name")
        return self

    def _up(self):
        if self.proc.poll() is not None:
            raise RuntimeError(f"{self.name} double exited; see {self.log_path}")
        return self.bus.has_owner(self.name)

    def stop(self):
        if self.running:
            stop_process(self.proc)
            self.bus.wait_owner(self.name, present=False)
        self.proc = None

    def restart(self, *args):
        self.stop()
        return self.start(*args)

    def proxy(self, path, interface):
        obj = self.bus.connection().get_object(self.name, path)
        return dbus.Interface(obj, interface)
