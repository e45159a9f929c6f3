"""Real notification servers from Debian: dunst on the X11 lane, mako on the Wayland lane.

Each runs on the test's session bus and display with a small configuration of its own
(markup rendered, notifications kept on screen until closed) and is read and driven
through its own control tool (dunstctl, makoctl), as a user's scripts would.
"""

import json
import os
import subprocess
import sys

import gi

gi.require_version("Pango", "1.0")
from gi.repository import Pango  # noqa: E402

from . import manage, stop_process, wait_until  # noqa: E402

NAME = "org.freedesktop.Notifications"

DUNSTRC = """\
[global]
    markup = full
    format = "<b>%s</b>\\n%b"
    enable_recursive_icon_lookup = true
    icon_theme = hicolor
    show_indicators = no
    notification_limit = 0
[urgency_low]
    timeout = 0
[urgency_normal]
    timeout = 0
[urgency_critical]
    timeout = 0
"""

MAKO_CONFIG = """\
markup=1
actions=1
icons=1
default-timeout=0
max-visible=-1
max-history=100
"""


def rendered(markup):
    """The text a Pango-based server draws for `markup` (both servers use Pango)."""
    _ok, _attrs, text, _accel = Pango.parse_markup(markup, -1, "\0")
    return text


def _variants(data):
    """busctl/gdbus-style {"key": {"type": t, "data": v}} entries as plain values."""
    return {k: v["data"] for k, v in data.items()}


class RealNotifier:
    """Started with start(); notifications() lists what the server holds (id, summary, body,
    app_icon, icon_path where known); invoke(id) clicks the notification's body."""

    def __init__(self, display, bus, home, log_dir):
        self.display = display
        self.bus = bus
        self.home = home
        self.log_dir = log_dir
        self.proc = None
        self.kind = "mako" if getattr(display, "lane", "x11") == "wayland" else "dunst"

    def env(self):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8",
               **self.home.env(), **self.bus.env}
        if self.kind == "mako":
            return self.display.client_env(env)
        return {**env, **self.display.env}

    def start(self):
        # Every Notify call on the bus, as the bus routes it: tests wait on the last one.
        self.calls_path = os.path.join(self.log_dir, f"{self.kind}-notify-calls.log")
        self.calls_log = open(self.calls_path, "wb")
        self.monitor = manage(subprocess.Popen(
            ["dbus-monitor", "--address", self.bus.address,
             "type='method_call',interface='org.freedesktop.Notifications',member='Notify'"],
            stdout=self.calls_log, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
            start_new_session=True))
        config = os.path.join(self.log_dir, f"{self.kind}.conf")
        with open(config, "w") as f:
            f.write(MAKO_CONFIG if self.kind == "mako" else DUNSTRC)
        if self.kind == "mako":
            # Plugged in before mako starts, so that mako takes the seat's pointer at once.
            self.pointer = manage(subprocess.Popen(
                [sys.executable, os.path.join(os.path.dirname(__file__), "virtual_pointer.py")],
                env=self.env(), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                stderr=subprocess.DEVNULL, start_new_session=True, text=True))
            line = self.pointer.stdout.readline().strip()
            if line != "ready":
                raise RuntimeError(f"the virtual pointer did not start: {line!r}")
        argv = ["mako", "-c", config] if self.kind == "mako" else ["dunst", "-config", config]
        log = open(os.path.join(self.log_dir, f"{self.kind}.log"), "ab")
        self.proc = manage(subprocess.Popen(argv, env=self.env(), stdout=log, stderr=log,
                                            stdin=subprocess.DEVNULL, start_new_session=True))
        self.bus.wait_owner(NAME)
        return self

    def stop(self):
        if getattr(self, "monitor", None) is not None:
            stop_process(self.monitor)
            self.calls_log.close()
            self.monitor = None
        if self.proc is not None:
            stop_process(self.proc)
            self.proc = None
            self.bus.wait_owner(NAME, present=False)
        if getattr(self, "pointer", None) is not None:
            self.pointer.stdin.close()
            stop_process(self.pointer)
            self.pointer = None

    def ctl(self, *args):
        tool = "makoctl" if self.kind == "mako" else "dunstctl"
        result = subprocess.run([tool, *args], env=self.env(), capture_output=True, text=True,
                                timeout=15)
        if result.returncode != 0:
            raise RuntimeError(f"{tool} {' '.join(args)} failed: {result.stderr.strip()}")
        return result.stdout

    def wait_call_with(self, text, timeout=20):
        """Waits until a Notify call holding `text` has gone to the server and the server
        has dealt with it (a later call of ours is answered only after it)."""
        def seen():
            with open(self.calls_path, "rb") as f:
                return text.encode() in f.read()
        wait_until(seen, timeout, f"a notification holding {text!r}")
        self.capabilities()

    def capabilities(self):
        import dbus
        proxy = self.bus.connection().get_object(NAME, "/org/freedesktop/Notifications")
        return [str(c) for c in proxy.GetCapabilities(dbus_interface=NAME)]

    def notifications(self):
        """Shown notifications, oldest first. dunst lists only its history, so on dunst the
        shown ones are first moved there (which closes them)."""
        if self.kind == "mako":
            entries = [_variants(e) for e in json.loads(self.ctl("list"))["data"][0]]
            out = [{"id": e["id"], "summary": e["summary"], "body": e["body"],
                    "app_icon": e.get("app-icon", ""), "app_name": e["app-name"]} for e in entries]
        else:
            self.ctl("close-all")
            entries = [_variants(e) for e in json.loads(self.ctl("history"))["data"][0]]
            out = [{"id": e["id"], "summary": e["summary"], "body": e["body"],
                    "message": e["message"], "icon_path": e["icon_path"],
                    "app_name": e["appname"]} for e in entries]
        return sorted(out, key=lambda n: n["id"])

    def count_shown(self):
        if self.kind == "mako":
            return len(json.loads(self.ctl("list"))["data"][0])
        return int(self.ctl("count", "displayed").strip())

    def wait_shown(self, count, timeout=20):
        return wait_until(lambda: self.count_shown() >= count, timeout,
                          f"{count} notification(s) on {self.kind}")

    def click_newest(self):
        """A click on the body of the newest notification shown."""
        if self.kind == "mako":
            self.ctl("invoke")
        else:
            self.ctl("action", "0")

    def press_on_newest(self):
        """A real press, on the newest popup, of the mouse button each server gives the
        notification's default action out of the box: the middle button on dunst (its left
        button only closes), the left one on mako (its middle button does nothing)."""
        if self.kind == "mako":
            # sway's own seat cursor: no virtual input device needed. mako's popups hang from
            # the output's top right corner, 300x100 with a margin of 10, newest on top.
            rect = json.loads(self.display.swaymsg("-t", "get_outputs"))[0]["rect"]
            x, y = rect["x"] + rect["width"] - 160, rect["y"] + 40
            self.display.swaymsg("seat", "seat0", "cursor", "set", str(x), str(y))
            self.display.swaymsg("seat", "seat0", "cursor", "press", "button1")
            self.display.swaymsg("seat", "seat0", "cursor", "release", "button1")
        else:
            popup = wait_until(lambda: self.display.run(
                ["xdotool", "search", "--onlyvisible", "--classname", "dunst"], check=False).split(),
                10, "dunst's popup window")[0]
            self.display.run(["xdotool", "mousemove", "--window", popup, "20", "10", "click", "2"])
