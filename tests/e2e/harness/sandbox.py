"""What run.sh set up, read back from its environment, and per-test homes."""

import itertools
import os
import shutil
import stat
from dataclasses import dataclass, field


class Sandbox:
    def __init__(self):
        env = os.environ
        if env.get("VELMORA_E2E_INSIDE") != "1":
            raise RuntimeError("the e2e tests run only through tests/e2e/run.sh")
        self.work = env["VELMORA_E2E_WORK"]
        self.hosts = env["VELMORA_E2E_HOSTS"].split()
        self.ca = env["VELMORA_E2E_CA"]
        self.cert = env["VELMORA_E2E_CERT"]
        self.key = env["VELMORA_E2E_KEY"]
        self.velmora_bin = env["VELMORA_BIN"]
        self.floor_bin = env["VELMORA_FLOOR_BIN"]
        self._homes = itertools.count(1)

    def session_dir(self, name):
        path = os.path.join(self.work, name)
        os.makedirs(path, mode=0o700, exist_ok=True)
        return path

    def new_home(self):
        # Short paths: the runtime dir must hold unix socket names (108 bytes).
        return Home(os.path.join(self.work, "t", str(next(self._homes))))


@dataclass
class Home:
    """A fresh HOME with every XDG directory inside it."""

    root: str
    home: str = field(init=False)
    config: str = field(init=False)
    data: str = field(init=False)
    cache: str = field(init=False)
    state: str = field(init=False)
    runtime: str = field(init=False)

    def __post_init__(self):
        self.home = os.path.join(self.root, "home")
        self.config = os.path.join(self.home, ".config")
        self.data = os.path.join(self.home, ".local", "share")
        self.cache = os.path.join(self.home, ".cache")
        self.state = os.path.join(self.home, ".local", "state")
        self.runtime = os.path.join(self.root, "run")
        for path in (self.config, self.data, self.cache, self.state):
            os.makedirs(path, mode=0o700)
        os.makedirs(self.runtime, mode=0o700)
        os.chmod(self.runtime, stat.S_IRWXU)

    @property
    def app_data(self):
        """The product's own data directory."""
        return os.path.join(self.data, "com.velmora.desktop")

    @property
    def autostart(self):
        return os.path.join(self.config, "autostart")

    def env(self):
        return {
            "HOME": self.home,
            "XDG_CONFIG_HOME": self.config,
            "XDG_DATA_HOME": self.data,
            "XDG_CACHE_HOME": self.cache,
            "XDG_STATE_HOME": self.state,
            "XDG_RUNTIME_DIR": self.runtime,
            # The per-test tree first, so its handlers and masks win.
            "XDG_DATA_DIRS": f"{self.data}:/usr/local/share:/usr/share",
            "XDG_CONFIG_DIRS": "/etc/xdg",
        }

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)
