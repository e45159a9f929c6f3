"""The Wayland lane: a headless sway, and the queries tests make about its windows.

sway refuses to run as root, so it runs as an unprivileged user with a runtime
directory of its own under the sandbox's private /tmp (the run's work dir is
0700 root, which that user could not enter). Clients running as root reach it
by the socket's absolute path in WAYLAND_DISPLAY and keep their own runtime
directory.
"""

import json
import os
import shlex
import subprocess
import tempfile

from . import manage, stop_process, wait_until

NOBODY = 65534

# Every window floats, so its size is the one the client asks for; no borders, so the
# window's rectangle is the client area. Activation requests with a valid token move
# the focus (sway's default only marks the window urgent).
CONFIG = """\
xwayland disable
output HEADLESS-1 resolution {width}x{height} position 0 0
focus_on_window_activation focus
default_border none
default_floating_border none
for_window [app_id=".*"] floating enable
for_window [title=".*"] floating enable
"""


class WaylandDisplay:
    lane = "wayland"
    shares_pids = True

    def __init__(self, session_dir, size=(1920, 1080), existing=None, existing_ipc=None):
        self.dir = session_dir
        self.size = size
        self.log = open(os.path.join(session_dir, "sway.log"), "ab")
        if existing:
            # The user's own compositor (the demo): nothing to start or stop. Window
            # queries need sway's IPC; on other compositors they are not available.
            self.sway = None
            # It runs outside the sandbox's pid namespace: its pids are not ours.
            self.shares_pids = False
            self.socket, self.ipc = existing, existing_ipc
            self.name = existing
            self.env = {"WAYLAND_DISPLAY": existing, "GDK_BACKEND": "wayland"}
            return
        self.runtime = tempfile.mkdtemp(prefix="velmora-wl-", dir="/tmp")
        os.chown(self.runtime, NOBODY, NOBODY)
        os.chmod(self.runtime, 0o700)
        config = os.path.join(self.runtime, "config")
        with open(config, "w") as f:
            f.write(CONFIG.format(width=size[0], height=size[1]))
        os.chmod(config, 0o644)
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.runtime,
            "XDG_RUNTIME_DIR": self.runtime,
            "WLR_BACKENDS": "headless",
            "WLR_RENDERER": "pixman",
            "WLR_LIBINPUT_NO_DEVICES": "1",
            "WLR_HEADLESS_OUTPUTS": "1",
        }
        self.sway = manage(subprocess.Popen(
            ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", "--",
             "sway", "-c", config],
            env=env, stdout=self.log, stderr=self.log, stdin=subprocess.DEVNULL,
            start_new_session=True))
        self.socket, self.ipc = wait_until(self._sockets, 20, "sway to listen")
        self.name = self.socket
        self.env = {"WAYLAND_DISPLAY": self.socket, "GDK_BACKEND": "wayland"}
        wait_until(lambda: self.swaymsg("-t", "get_outputs", check=False).startswith("["), 10,
                   "sway's IPC to answer")

    def _sockets(self):
        if self.sway.poll() is not None:
            raise RuntimeError(f"sway exited; see {self.log.name}")
        names = os.listdir(self.runtime)
        display = [n for n in names if n.startswith("wayland-") and not n.endswith(".lock")]
        ipc = [n for n in names if n.startswith("sway-ipc.") and n.endswith(".sock")]
        if display and ipc:
            return (os.path.join(self.runtime, display[0]), os.path.join(self.runtime, ipc[0]))
        return None

    # --- tools ---

    def client_env(self, extra=None):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), **self.env, **(extra or {})}
        env.setdefault("XDG_RUNTIME_DIR", os.path.join(self.dir, "client-run"))
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        return env

    def run(self, argv, check=True):
        """Runs a Wayland client tool against this compositor; returns its stdout."""
        result = subprocess.run(argv, env=self.client_env(), capture_output=True, text=True,
                                timeout=15)
        if check and result.returncode != 0:
            raise RuntimeError(f"{' '.join(argv)} failed: {result.stderr.strip()}")
        return result.stdout

    def swaymsg(self, *args, check=True):
        if not self.ipc:
            raise RuntimeError("no sway IPC socket for this compositor")
        result = subprocess.run(["swaymsg", "-s", self.ipc, *args], capture_output=True,
                                text=True, timeout=15)
        if check and result.returncode != 0:
            raise RuntimeError(f"swaymsg {shlex.join(args)} failed: "
                               f"{result.stdout.strip()} {result.stderr.strip()}")
        return result.stdout

    def windows(self):
        """Every client window in sway's tree: dicts with pid, app_id, name, focused,
        visible, urgent, fullscreen_mode, rect (the window's own area, x y w h)."""
        tree = json.loads(self.swaymsg("-t", "get_tree"))
        found = []

        def walk(node):
            if node.get("pid"):
                r, w = node["rect"], node.get("window_rect") or {"x": 0, "y": 0}
                found.append({
                    "pid": node["pid"], "app_id": node.get("app_id"), "name": node.get("name"),
                    "focused": node.get("focused", False), "visible": node.get("visible", False),
                    "urgent": node.get("urgent", False),
                    "fullscreen_mode": node.get("fullscreen_mode", 0),
                    "con_id": node["id"],
                    "rect": (r["x"] + w["x"], r["y"] + w["y"],
                             w.get("width", r["width"]), w.get("height", r["height"])),
                })
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)

        walk(tree)
        return found

    def focused_window(self):
        return next((w for w in self.windows() if w["focused"]), None)

    def active_window(self):
        """The con id of the focused window, or None."""
        w = self.focused_window()
        return w["con_id"] if w else None

    def type_keys(self, *chords):
        """Types key chords such as "ctrl+q" or "Return" on the virtual keyboard, into the
        focused window. wtype's first key can be lost while the keymap settles: -s waits."""
        argv = ["wtype", "-s", "300"]
        for chord in chords:
            *mods, key = chord.split("+")
            for m in mods:
                argv += ["-M", {"ctrl": "ctrl", "shift": "shift", "alt": "alt"}[m]]
            argv += ["-k", key] if len(key) > 1 else [key]
            for m in reversed(mods):
                argv += ["-m", m]
        self.run(argv)

    def screenshot(self, path):
        self.run(["grim", path])
        return path

    def close(self):
        if self.sway:
            stop_process(self.sway)
        self.log.close()
