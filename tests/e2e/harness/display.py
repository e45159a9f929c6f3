"""Xvfb with openbox, and the X queries tests make about windows."""

import os
import subprocess
import time

from . import manage, stop_process, wait_until


class Display:
    lane = "x11"

    def __init__(self, session_dir, size="1920x1080x24", existing=None):
        self.dir = session_dir
        if existing:
            # The user's own display (the demo): nothing to start or stop.
            self.log = open(os.path.join(session_dir, "x.log"), "ab")
            self.xvfb = self.wm = None
            self.name = existing
            self.env = {"DISPLAY": existing}
            return
        self.log = open(os.path.join(session_dir, "x.log"), "ab")
        read_fd, write_fd = os.pipe()
        # -displayfd picks a free display number and reports it once listening.
        self.xvfb = manage(subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", size,
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_fd,), stdout=self.log, stderr=self.log,
            stdin=subprocess.DEVNULL, start_new_session=True))
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError(f"Xvfb did not start; see {self.log.name}")
        self.name = f":{number}"
        self.env = {"DISPLAY": self.name}

        wm_home = os.path.join(session_dir, "wm-home")
        os.makedirs(wm_home, exist_ok=True)
        self.wm = manage(subprocess.Popen(
            ["openbox", "--sm-disable"],
            env={**os.environ, "DISPLAY": self.name, "HOME": wm_home,
                 "XDG_CONFIG_HOME": os.path.join(wm_home, ".config")},
            stdout=self.log, stderr=self.log, stdin=subprocess.DEVNULL, start_new_session=True))
        wait_until(self._wm_ready, 15, "openbox to manage the screen")

    def _wm_ready(self):
        if self.wm.poll() is not None:
            raise RuntimeError(f"openbox exited; see {self.log.name}")
        out = self.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check=False)
        return "window id" in out

    def run(self, argv, check=True):
        """Runs an X client tool against this display; returns its stdout."""
        result = subprocess.run(argv, env={**os.environ, **self.env},
                                capture_output=True, text=True, timeout=15)
        if check and result.returncode != 0:
            raise RuntimeError(f"{' '.join(argv)} failed: {result.stderr.strip()}")
        return result.stdout

    def window_info(self, wid):
        """xwininfo's report on one window. xwininfo also reads the window
        manager's frame, and openbox destroys the frame while it unmaps a
        window; a query that lands in that gap fails (BadDrawable, or BadWindow
        for the frame's tree) though
        the window itself is fine, so it is asked again. Any other failure,
        or the same one for good, is raised."""
        argv = ["xwininfo", "-id", str(wid)]
        for _ in range(20):
            result = subprocess.run(argv, env={**os.environ, **self.env},
                                    capture_output=True, text=True, timeout=15)
            if result.returncode == 0:
                return result.stdout
            # The frame goes away under either query xwininfo makes of it.
            if ("Can't get frame geometry" not in result.stderr
                    and "Can't query window tree" not in result.stderr):
                break
            time.sleep(0.05)
        raise RuntimeError(f"{' '.join(argv)} failed: {result.stderr.strip()}")

    def active_window(self):
        """The window openbox holds active (_NET_ACTIVE_WINDOW), or None."""
        out = self.run(["xprop", "-root", "_NET_ACTIVE_WINDOW"], check=False)
        if "# 0x" not in out:
            return None
        wid = int(out.rsplit("# ", 1)[1].split(",")[0], 16)
        return wid or None

    def client_windows(self):
        """Top-level client windows openbox manages (_NET_CLIENT_LIST)."""
        out = self.run(["xprop", "-root", "_NET_CLIENT_LIST"], check=False)
        if "# " not in out:
            return []
        return [int(w.strip(), 16) for w in out.split("# ", 1)[1].split(",") if w.strip()]

    def screenshot(self, path):
        self.run(["import", "-window", "root", path])
        return path

    def close(self):
        if self.wm:
            stop_process(self.wm)
            stop_process(self.xvfb)
        self.log.close()
