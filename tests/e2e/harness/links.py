"""A recording handler for http, https and mailto links in a per-test XDG tree.

Modes: "ok" records the link and exits 0; "exit-nonzero" records it as an
attempt and exits 1; "failing" points Exec at a program that does not exist,
so launching fails; "missing" leaves no handler at all. Desktop files that
the system installs for these schemes are masked (Hidden=true) in every mode,
so no real browser or mail client ever starts inside a test.
"""

import configparser
import glob
import os
import shlex

from . import read_environ, wait_until

SCHEMES = ("x-scheme-handler/http", "x-scheme-handler/https", "x-scheme-handler/mailto")
DESKTOP_ID = "velmora-e2e-link-recorder.desktop"
SYSTEM_APP_DIRS = ("/usr/local/share/applications", "/usr/share/applications")


def _claims_scheme(path):
    parser = configparser.RawConfigParser(strict=False, interpolation=None)
    try:
        parser.read(path, encoding="utf-8")
        mime = parser.get("Desktop Entry", "MimeType", fallback="")
    except (configparser.Error, UnicodeDecodeError):
        return False
    return any(s in mime.split(";") for s in SCHEMES)


class LinkRecorder:
    def __init__(self, home):
        self.home = home
        self.dir = os.path.join(home.root, "links")
        os.makedirs(self.dir)
        self.apps = os.path.join(home.data, "applications")
        os.makedirs(self.apps, exist_ok=True)
        self.opened_file = os.path.join(self.dir, "opened")
        self.attempts_file = os.path.join(self.dir, "attempts")
        self.fallback_file = os.path.join(self.dir, "fallback")
        self.record = os.path.join(self.dir, "record-link")
        self.fallback = os.path.join(self.dir, "browser-fallback")
        self.environ_file = os.path.join(self.dir, "environ")
        self._write_script(self.record, f'env -0 > {shlex.quote(self.environ_file)}\n'
                           f'printf "%s\\n" "$1" >> {shlex.quote(self.attempts_file)}\n'
                           f'[ -e {shlex.quote(self.dir)}/exit-nonzero ] && exit 1\n'
                           f'printf "%s\\n" "$1" >> {shlex.quote(self.opened_file)}\n')
        # xdg-open falls back to $BROWSER when no handler is registered.
        self._write_script(self.fallback,
                           f'printf "%s\\n" "$1" >> {shlex.quote(self.fallback_file)}\nexit 1\n')
        self._mask_system_handlers()
        self.set_mode("ok")

    def _write_script(self, path, body):
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + body)
        os.chmod(path, 0o755)

    def _mask_system_handlers(self):
        for app_dir in SYSTEM_APP_DIRS:
            for path in glob.glob(os.path.join(app_dir, "**", "*.desktop"), recursive=True):
                if _claims_scheme(path):
                    rel = os.path.relpath(path, app_dir)
                    target = os.path.join(self.apps, rel)
                    os.makedirs(os.path.dirname(target), exist_ok=True)
                    with open(target, "w") as f:
                        f.write("[Desktop Entry]\nType=Application\nName=masked\nHidden=true\n")

    def set_mode(self, mode):
        """"ok", "exit-nonzero", "failing" or "missing"; set it before the app starts."""
        if mode not in ("ok", "exit-nonzero", "failing", "missing"):
            raise ValueError(mode)
        desktop = os.path.join(self.apps, DESKTOP_ID)
        mimeapps = os.path.join(self.home.config, "mimeapps.list")
        marker = os.path.join(self.dir, "exit-nonzero")
        for path in (desktop, mimeapps, marker):
            if os.path.exists(path):
                os.remove(path)
        self.mode = mode
        if mode == "missing":
            return
        if mode == "exit-nonzero":
            open(marker, "w").close()
        program = self.record if mode != "failing" else os.path.join(self.dir, "no-such-program")
        with open(desktop, "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Link recorder\n"
                    f"Exec={program} %u\nNoDisplay=true\n"
                    f"MimeType={';'.join(SCHEMES)};\n")
        with open(mimeapps, "w") as f:
            for section in ("Default Applications", "Added Associations"):
                f.write(f"[{section}]\n")
                for scheme in SCHEMES:
                    f.write(f"{scheme}={DESKTOP_ID}{';' if section != 'Default Applications' else ''}\n")

    def env(self):
        return {"BROWSER": self.fallback}

    @staticmethod
    def _read(path):
        try:
            with open(path) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def opened(self):
        """Links the handler took, oldest first."""
        return self._read(self.opened_file)

    def attempts(self):
        """Every link the handler was started with, including ones it failed."""
        return self._read(self.attempts_file)

    def fallbacks(self):
        """Links that went to the $BROWSER fallback: no handler was registered."""
        return self._read(self.fallback_file)

    def environ(self):
        """The environment the handler was last started with."""
        return read_environ(self.environ_file)

    def wait_opened(self, count=1, timeout=10):
        return wait_until(lambda: len(self.opened()) >= count and self.opened(), timeout,
                          f"{count} opened link(s)")
