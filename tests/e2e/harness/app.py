"""Launching the app under test and driving its window through X, or through sway on
the Wayland lane."""

import os
import re
import signal
import subprocess
import time

from . import Timeout, describe_pid, live_pids, managed_pids, wait_until


class App:
    def __init__(self, display, argv, env, log_path, wm_class):
        self.display = display
        self.argv = argv
        self.wm_class = wm_class
        self.log_path = log_path
        self.started_at = time.monotonic()
        with open(log_path, "ab") as log:
            self.proc = subprocess.Popen(argv, env=env, stdout=log, stderr=log,
                                         stdin=subprocess.DEVNULL, start_new_session=True)
        self.pid = self.proc.pid
        self.window = None

    # --- process ---

    def wait_exit(self, timeout=15):
        """Waits for the process to end; returns its exit status."""
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Timeout(f"{self.argv[0]} still running after {timeout}s") from None

    @property
    def running(self):
        return self.proc.poll() is None

    def kill(self):
        if self.running:
            self.proc.send_signal(signal.SIGKILL)
        return self.proc.wait()

    def output(self):
        """What the process printed so far (stdout and stderr together)."""
        with open(self.log_path, errors="replace") as f:
            return f.read()

    # --- window ---

    def _prop(self, wid, name):
        return self.display.run(["xprop", "-id", hex(wid), name], check=False)

    def _is_ours(self, wid):
        if self.wm_class is not None:
            names = re.findall(r'"([^"]*)"', self._prop(wid, "WM_CLASS"))
            if not names or names[0] != self.wm_class:
                return False
        # GTK's client leader window shares the pid, class and name, but it is
        # an InputOnly window that is never mapped.
        try:
            info = self.display.window_info(hex(wid))
        except RuntimeError:
            return False  # gone meanwhile
        return "Class: InputOutput" in info

    def _pid_of(self, wid):
        out = self._prop(wid, "_NET_WM_PID")
        return int(out.rsplit("=", 1)[1]) if "=" in out else None

    def find_windows(self, managed=True):
        """Our top-level windows. managed: only those the window manager
        manages (mapped at least once, not withdrawn); else any, found by
        _NET_WM_PID, including never-shown ones."""
        if managed:
            candidates = [w for w in self.display.client_windows() if self._pid_of(w) == self.pid]
        else:
            out = self.display.run(["xdotool", "search", "--pid", str(self.pid)], check=False)
            candidates = [int(w) for w in out.split()]
        return [w for w in candidates if self._is_ours(w)]

    def wait_window(self, timeout=20):
        """Waits until the window manager manages a top-level window of the app;
        returns its X id (also kept as .window)."""
        def found():
            if not self.running:
                raise AssertionError(f"app exited ({self.proc.returncode}) before showing a "
                                     f"window:\n{self.output()[-3000:]}")
            windows = self.find_windows()
            return windows[0] if windows else None

        self.window = wait_until(found, timeout, f"a window of pid {self.pid}")
        return self.window

    def _wid(self):
        if self.window is None:
            self.wait_window()
        return str(self.window)

    def title(self):
        return self.display.run(["xdotool", "getwindowname", self._wid()]).strip()

    def geometry(self):
        """(x, y, width, height) of the client area, as the window manager placed it."""
        out = self.display.run(["xdotool", "getwindowgeometry", "--shell", self._wid()])
        values = dict(line.split("=", 1) for line in out.split())
        return tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))

    def is_viewable(self):
        return "Map State: IsViewable" in self.display.window_info(self._wid())

    def net_wm_state(self):
        out = self._prop(int(self._wid()), "_NET_WM_STATE")
        return set(re.findall(r"_NET_WM_STATE_\w+", out))

    def is_minimized(self):
        return "_NET_WM_STATE_HIDDEN" in self.net_wm_state()

    def is_active(self):
        return self.display.active_window() == int(self._wid())

    def active_window(self):
        """The display's active window id (compare with .window)."""
        return self.display.active_window()

    def close(self):
        """Asks the window manager to close the window, as the title-bar button does."""
        self.display.run(["wmctrl", "-i", "-c", hex(int(self._wid()))])

    def minimize(self):
        self.display.run(["xdotool", "windowminimize", self._wid()])

    def activate(self):
        self.display.run(["xdotool", "windowactivate", "--sync", self._wid()])

    def move(self, x, y):
        self.display.run(["xdotool", "windowmove", self._wid(), str(x), str(y)])

    def resize(self, width, height):
        self.display.run(["xdotool", "windowsize", self._wid(), str(width), str(height)])

    def wait_geometry(self, predicate, timeout=10):
        """Waits until predicate(geometry()) holds; returns that geometry."""
        return wait_until(lambda: (lambda g: predicate(g) and g)(self.geometry()), timeout,
                          "the window geometry to settle")

    def send_keys(self, *keys):
        """Activates the window, then types key chords such as "ctrl+q" through XTEST."""
        self.activate()
        self.display.run(["xdotool", "key", "--clearmodifiers", *keys])

    def type_text(self, text):
        """Activates the window, then types text into whatever has the keyboard focus."""
        self.activate()
        self.display.run(["xdotool", "type", "--delay", "40", text])

    def click(self, modifier=None):
        """A primary click at (200, 200) in the window, with "ctrl", "shift" or "alt" held
        when given. Test pages put their link under that point."""
        argv = ["xdotool"]
        if modifier:
            argv += ["keydown", modifier]
        argv += ["mousemove", "--window", self._wid(), "200", "200", "click", "1"]
        if modifier:
            argv += ["keyup", modifier]
        self.display.run(argv)

    def screenshot_window(self, path):
        """The window's client area as an image; the format follows the name (.png, .ppm)."""
        self.display.run(["import", "-window", self._wid(), "-depth", "8", path])
        return path

    def screenshot(self, path):
        return self.display.screenshot(path)


class Launcher:
    """The `velmora` fixture: launch(args, env) starts the binary in the test's home."""

    def __init__(self, binary, display, bus, home, extra_env, log_dir):
        self.binary = binary
        self.display = display
        self.bus = bus
        self.home = home
        self.extra_env = extra_env
        self.log_dir = log_dir
        self.apps = []
        self.baseline = live_pids()

    def base_env(self):
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "LANG": "C.UTF-8",
            "GDK_BACKEND": "x11",  # the Wayland lane's display says otherwise
            "NO_AT_BRIDGE": "1",
            **self.display.env, **self.bus.env, **self.home.env(), **self.extra_env,
        }
        return env

    @staticmethod
    def name_wayland_socket(env):
        """WebKit's page sandbox lets the compositor's socket in by its name in the
        runtime directory, as a desktop session names it: give the app such a name, in
        whichever runtime directory it is started with."""
        socket = env.get("WAYLAND_DISPLAY", "")
        if os.path.isabs(socket) and env.get("XDG_RUNTIME_DIR"):
            name = os.path.basename(socket)
            link = os.path.join(env["XDG_RUNTIME_DIR"], name)
            if os.path.lexists(link) and os.readlink(link) != socket:
                os.unlink(link)  # a compositor of the same name before this one
            if not os.path.lexists(link):
                os.symlink(socket, link)
            env["WAYLAND_DISPLAY"] = name

    def launch(self, args=(), env=None, binary=None, wm_class="com.velmora.desktop"):
        """Starts the app. env entries override the base; a value of None removes one."""
        full = self.base_env()
        for key, value in (env or {}).items():
            if value is None:
                full.pop(key, None)
            else:
                full[key] = value
        self.name_wayland_socket(full)
        binary = binary or self.binary
        if not os.access(binary, os.X_OK):
            raise FileNotFoundError(f"no executable at {binary} (set VELMORA_BIN)")
        log = os.path.join(self.log_dir, f"app-{len(self.apps) + 1}.log")
        app_class = WaylandApp if getattr(self.display, "lane", "x11") == "wayland" else App
        app = app_class(self.display, [binary, *args], full, log, wm_class)
        self.apps.append(app)
        return app

    def teardown(self, timeout=10):
        """Kills what is still running; returns descriptions of processes left behind."""
        for app in self.apps:
            if app.running:
                app.kill()
        allowed = self.baseline | managed_pids() | {os.getpid()}

        def strays():
            return sorted(live_pids() - allowed - managed_pids())

        try:
            wait_until(lambda: not strays(), timeout, "the app's processes to end")
            return []
        except Timeout:
            left = [describe_pid(p) for p in strays()]
            for pid in strays():
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            return left


class WaylandApp(App):
    """The same driver on the Wayland lane, through sway's tree and IPC. A window there
    is a toplevel of our process in sway's tree; a hidden one has none. Clients never
    learn their position, and sway has no minimised state."""

    def _mine(self, node):
        if self.display.shares_pids:
            return node["pid"] == self.pid
        return self.wm_class is not None and node["app_id"] == self.wm_class

    def _node(self):
        return next((w for w in self.display.windows() if self._mine(w)), None)

    def find_windows(self, managed=True):
        return [w["con_id"] for w in self.display.windows() if self._mine(w)]

    def _require(self):
        if self.window is None:
            self.wait_window()
        node = self._node()
        if node is None:
            raise AssertionError(f"pid {self.pid} has no window in sway's tree")
        return node

    def _criteria(self):
        return f"[con_id={self._require()['con_id']}]"

    def title(self):
        return self._require()["name"]

    def app_id(self):
        """The xdg_toplevel app id, by which Wayland desktops match a window to its entry."""
        return self._require()["app_id"]

    def geometry(self):
        return self._require()["rect"]

    def is_viewable(self):
        node = self._node()
        return bool(node and node["visible"])

    def net_wm_state(self):
        raise NotImplementedError("no _NET_WM_STATE on Wayland")

    def is_minimized(self):
        return False

    def is_fullscreen(self):
        node = self._node()
        return bool(node and node["fullscreen_mode"])

    def is_active(self):
        node = self._node()
        return bool(node and node["focused"])

    def active_window(self):
        return self.display.active_window()

    def close(self):
        # xdg_toplevel.close, as a title-bar button or a keyboard shortcut of the desktop.
        self.display.swaymsg(f"{self._criteria()} kill")

    def minimize(self):
        raise NotImplementedError("sway has no minimised state")

    def activate(self):
        self.display.swaymsg(f"{self._criteria()} focus")
        wait_until(self.is_active, 10, "the window to take the focus")

    def move(self, x, y):
        raise NotImplementedError("a Wayland client's position is the compositor's")

    def resize(self, width, height):
        self._require()
        self.display.swaymsg(f"{self._criteria()} resize set width {width} px height {height} px")

    def send_keys(self, *keys):
        self.activate()
        self.display.type_keys(*keys)

    def type_text(self, text):
        self.activate()
        self.display.run(["wtype", "-s", "300", "-d", "40", text])

    def click(self, modifier=None):
        # Debian has no virtual pointer for wlroots that works without uinput, so the click
        # is a keyboard activation of the focused element: Return, with the modifier held.
        # The page sees a click event either way, and the engine a link activation with
        # the modifiers; test pages focus their link when they load.
        self.send_keys(f"{modifier}+Return" if modifier else "Return")

    def screenshot_window(self, path):
        x, y, width, height = self.geometry()
        kind = "ppm" if path.endswith(".ppm") else "png"
        self.display.run(["grim", "-t", kind, "-g", f"{x},{y} {width}x{height}", path])
        return path
