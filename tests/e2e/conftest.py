"""Fixtures for the end-to-end tests. Run them with tests/e2e/run.sh."""

import os
import signal

import pytest

from harness import sandbox as sandbox_mod
from harness.app import Launcher
from harness.bus import SessionBus
from harness.display import Display
from harness.dock import Dock
from harness.file_manager import FileManager
from harness.links import LinkRecorder
from harness.notifications import Notifications
from harness.portal import DesktopPortal
from harness.service import Service
from harness.tray import Watcher
from harness.wayland import WaylandDisplay

# Which display the run uses: "x11" (Xvfb + openbox, the default) or "wayland" (headless
# sway). run.sh passes VELMORA_E2E_LANE through; the test command runs both lanes.
LANE = os.environ.get("VELMORA_E2E_LANE", "x11")


def pytest_configure(config):
    # run.sh stops a run with SIGTERM (pytest was started in the background,
    # where SIGINT is ignored). Turn the first one into a KeyboardInterrupt so
    # fixtures tear down; later ones must not interrupt that teardown.
    def on_term(_signum, _frame):
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        raise KeyboardInterrupt

    signal.signal(signal.SIGTERM, on_term)
    config.addinivalue_line("markers", "x11_only(reason): needs what a Wayland client never "
                            "gets; skipped on the Wayland lane with the reason")
    config.addinivalue_line("markers", "wayland_only(reason): runs on the Wayland lane only")


def pytest_collection_modifyitems(config, items):
    for item in items:
        x11 = item.get_closest_marker("x11_only")
        wayland = item.get_closest_marker("wayland_only")
        if LANE == "wayland" and x11:
            item.add_marker(pytest.mark.skip(reason=f"X11 only: {x11.args[0]}"))
        if LANE != "wayland" and wayland:
            item.add_marker(pytest.mark.skip(reason=f"Wayland only: {wayland.args[0]}"))


# --- session ---

@pytest.fixture(scope="session")
def sandbox():
    try:
        return sandbox_mod.Sandbox()
    except (RuntimeError, KeyError) as e:
        pytest.exit(f"{e}: run the end-to-end tests with tests/e2e/run.sh", returncode=2)


@pytest.fixture(scope="session")
def display(sandbox):
    if os.environ.get("VELMORA_E2E_USER_WAYLAND"):
        d = WaylandDisplay(sandbox.session_dir("display"),
                           existing=os.environ["VELMORA_E2E_USER_WAYLAND"],
                           existing_ipc=os.environ.get("VELMORA_E2E_USER_SWAYSOCK") or None)
    elif LANE == "wayland":
        d = WaylandDisplay(sandbox.session_dir("display"))
    else:
        d = Display(sandbox.session_dir("display"),
                    existing=os.environ.get("VELMORA_E2E_USER_DISPLAY") or None)
    yield d
    d.close()


@pytest.fixture(scope="session")
def session_bus(sandbox):
    bus = SessionBus(sandbox.session_dir("bus"))
    yield bus
    bus.close()


@pytest.fixture(scope="session")
def _service(sandbox):
    s = Service(sandbox.cert, sandbox.key)
    yield s
    s.close()


# --- per test ---

@pytest.fixture
def service(_service):
    """The stand-in chat service, emptied of pages, results and logged requests."""
    _service.reset()
    yield _service
    _service.restore()
    _service.reset()


@pytest.fixture
def test_dir(sandbox, request):
    h = sandbox.new_home()
    request.node.user_properties.append(("e2e_dir", h.root))
    yield h
    # Kept on failure, for logs and screenshots; the run's work dir goes anyway.
    if not getattr(request.node, "e2e_failed", False):
        h.remove()


@pytest.fixture
def home(test_dir):
    """A fresh HOME with XDG_CONFIG/DATA/CACHE/STATE_HOME and XDG_RUNTIME_DIR (0700)."""
    return test_dir


@pytest.fixture
def links(home):
    """The recording link handler, default for http, https and mailto."""
    return LinkRecorder(home)


@pytest.fixture
def opened_links(links):
    """Callable returning the links the handler took so far."""
    return links.opened


def _started(double):
    """Runs a bus double for one test."""
    double.start()
    yield double
    double.stop()


@pytest.fixture
def notifications(session_bus, home):
    """A recording notification server, started; stop()/start()/restart() at will."""
    yield from _started(Notifications(session_bus, home.root))


@pytest.fixture
def tray(session_bus, home):
    """A StatusNotifierWatcher double, started; stop()/start() at will."""
    yield from _started(Watcher(session_bus, home.root))


@pytest.fixture
def dock(session_bus, home):
    """A dock double recording the launcher entry's Update signals, started."""
    yield from _started(Dock(session_bus, home.root))


@pytest.fixture
def file_manager(session_bus, home):
    """An org.freedesktop.FileManager1 double recording what it is asked to show, started."""
    yield from _started(FileManager(session_bus, home.root))


@pytest.fixture
def desktop_portal(session_bus, home):
    """The desktop's settings portal double, not started: the test starts it with the
    colour scheme it needs (start("--color-scheme", "1")), or leaves the bus without one."""
    portal = DesktopPortal(session_bus, home.root)
    yield portal
    portal.stop()


@pytest.fixture
def velmora(sandbox, display, session_bus, home, links, service, request):
    """The launcher: velmora.launch(args=[...], env={...}) -> App."""
    launcher = Launcher(sandbox.velmora_bin, display, session_bus, home, links.env(),
                        home.root)
    yield launcher
    if getattr(request.node, "e2e_failed", False):
        display.screenshot(os.path.join(home.root, "failure.png"))
    left = launcher.teardown()
    assert not left, f"processes left running after the test: {left}"


@pytest.fixture
def floor(sandbox):
    """Path of the bare WebKitGTK window (pass as binary= to launch)."""
    return sandbox.floor_bin


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    if report.failed:
        item.e2e_failed = True
        for name, value in item.user_properties:
            if name == "e2e_dir":
                inside, outside = os.environ["VELMORA_E2E_WORK"], os.environ.get(
                    "VELMORA_E2E_WORK_OUTSIDE", os.environ["VELMORA_E2E_WORK"])
                if value.startswith(inside + "/"):
                    value = outside + value[len(inside):]
                report.sections.append(("e2e", f"test files in {value} (kept with VELMORA_E2E_KEEP=1)"))
