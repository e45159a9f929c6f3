"""The window comes back with its last size, position and visibility."""

import json
import os

import pytest

from harness import wait_until
from harness.app import Launcher
from harness.display import Display
from harness.wayland import WaylandDisplay

STATE_FILE = ".window-state.json"


def state_path(home):
    return os.path.join(home.app_data, STATE_FILE)


def read_state(home):
    with open(state_path(home)) as f:
        return json.load(f)


def start_shown(velmora, service, *args):
    app = velmora.launch(args=list(args))
    service.wait_result("load", timeout=30)
    app.wait_window()
    app.wait_geometry(lambda g: g[2] > 0)
    return app


def quit_with_ctrl_q(app):
    app.send_keys("ctrl+q")
    assert app.wait_exit(timeout=15) == 0


@pytest.mark.x11_only("moves the window and reads its position, which a Wayland client "
                       "can do neither of")
def test_size_and_position_come_back_without_drift(velmora, service, home):
    app = start_shown(velmora, service)
    app.move(200, 150)
    app.resize(900, 700)
    placed = app.wait_geometry(lambda g: g[2:] == (900, 700) and g[:2] != (0, 0))
    quit_with_ctrl_q(app)

    saved = read_state(home)["main"]
    assert (saved["width"], saved["height"]) == (900, 700)
    assert saved["visible"] is True and saved["maximized"] is False

    # Three more runs: each one must come back exactly where the last one left off.
    for _ in range(3):
        app = start_shown(velmora, service)
        again = app.wait_geometry(lambda g: g == placed, timeout=10)
        assert app.is_viewable()
        wait_until(app.is_active, 10, "the restored window to take the focus")
        quit_with_ctrl_q(app)
        assert again == placed
        # prev_x/prev_y follow the moves the window manager reports while mapping.
        now = read_state(home)["main"]
        assert {k: v for k, v in now.items() if not k.startswith("prev_")} == \
            {k: v for k, v in saved.items() if not k.startswith("prev_")}


def hidden_state(width=1000, height=700, x=120, y=90):
    return {"main": {"width": width, "height": height, "x": x, "y": y, "prev_x": 0, "prev_y": 0,
                     "maximized": False, "visible": False, "decorated": True,
                     "fullscreen": False}}


def write_state(home, state):
    os.makedirs(home.app_data, exist_ok=True)
    with open(state_path(home), "w") as f:
        f.write(json.dumps(state, indent=2))


# Reports once on load and then on a timer, so a test can let the app run a while
# after the load without guessing a delay.
TICKING_PAGE = """<!doctype html><title>Chat</title><body>chat<script>
const post = (name) => fetch('/__result/' + name, {method: 'POST',
  body: JSON.stringify({hidden: document.hidden, href: location.href})});
addEventListener('load', () => { post('load'); setInterval(() => post('tick'), 200); });
</script>"""


def expect_hidden_start_stays_hidden(velmora, service):
    service.page("/", TICKING_PAGE)
    app = velmora.launch(args=["--hidden"])
    # The page is loaded although nothing is on the screen.
    loaded = service.wait_result("load", timeout=30)
    assert loaded["href"] == "https://app.velmora.chat/"
    for _ in range(3):
        service.wait_result("tick", timeout=10)
    assert app.running
    # Never mapped, so never managed; a window that exists on the server is unmapped.
    assert app.find_windows(managed=True) == []
    for wid in app.find_windows(managed=False):
        app.window = wid
        assert not app.is_viewable()
    return app


def test_hidden_start_stays_hidden_when_the_last_run_ended_hidden(velmora, service, home):
    write_state(home, hidden_state())
    app = expect_hidden_start_stays_hidden(velmora, service)
    app.kill()
    # Nothing changed during the run, so nothing was written over the file.
    assert read_state(home) == hidden_state()


def test_a_shown_start_after_a_hidden_end_is_on_disk_before_any_move(velmora, service, home):
    write_state(home, hidden_state())
    # Started from the menu: shown, and left alone; no move, resize or hide follows.
    app = start_shown(velmora, service)
    assert app.is_viewable()
    wait_until(lambda: read_state(home)["main"]["visible"] is True, 10,
               "the shown window on disk")
    # The session ends without any clean-up (a logout that kills the program).
    app.kill()
    saved = read_state(home)["main"]
    assert saved["visible"] is True
    assert (saved["width"], saved["height"]) == (1000, 700)

    # The next start at login shows the window the user left open.
    service.reset()
    app = velmora.launch(args=["--hidden"])
    service.wait_result("load", timeout=30)
    app.wait_window()
    app.wait_geometry(lambda g: g[2:] == (1000, 700))
    assert app.is_viewable()
    quit_with_ctrl_q(app)


@pytest.fixture
def own_displays(display, home):
    """Makes displays of the test's own, of the run's lane, that it may take away."""
    made = []

    def make():
        where = os.path.join(home.root, f"display-{len(made) + 1}")
        os.makedirs(where, mode=0o700)
        d = WaylandDisplay(where) if display.lane == "wayland" else Display(where)
        made.append(d)
        return d

    yield make
    for d in made:
        d.close()


def lose(display):
    """The session ends by losing the display: the X server or the compositor is killed,
    as at an X11 logout; the program gets no quit and no signal."""
    server = display.sway if display.lane == "wayland" else display.xvfb
    server.kill()
    server.wait()


def test_closed_to_the_tray_after_a_resize_survives_losing_the_display(
        sandbox, session_bus, home, links, service, tray, own_displays):
    first = own_displays()
    launcher = Launcher(sandbox.velmora_bin, first, session_bus, home, links.env(), first.dir)
    app = launcher.launch()
    service.wait_result("load", timeout=30)
    app.wait_window()
    app.wait_geometry(lambda g: g[2] > 0)
    tray.wait_item(timeout=15)
    app.resize(900, 700)
    app.wait_geometry(lambda g: g[2:] == (900, 700))
    app.close()
    wait_until(lambda: not app.is_viewable(), 10, "the window to be hidden")
    # The state is on disk while the program runs on, hidden in the tray...
    wait_until(lambda: os.path.exists(state_path(home)) and
               read_state(home)["main"]["visible"] is False, 10, "the hidden state on disk")
    # ...so losing the display, which ends the process without any clean-up, loses nothing.
    lose(first)
    assert app.wait_exit(timeout=20) != 0
    assert not launcher.teardown(), "processes left running after the display was lost"
    saved = read_state(home)["main"]
    assert saved["visible"] is False
    assert (saved["width"], saved["height"]) == (900, 700)

    # The next session starts the program at login, hidden: it stays in the tray...
    service.reset()
    second = own_displays()
    launcher = Launcher(sandbox.velmora_bin, second, session_bus, home, links.env(), second.dir)
    app = expect_hidden_start_stays_hidden(launcher, service)
    # ...and, opened by a second launch, comes back at the size it had.
    assert launcher.launch().wait_exit(timeout=15) == 0
    app.wait_window()
    app.wait_geometry(lambda g: g[2:] == (900, 700))
    quit_with_ctrl_q(app)
    assert not launcher.teardown(), "processes left running after the test"


@pytest.mark.x11_only("moves the window and reads its position, which a Wayland client "
                       "can do neither of")
def test_close_to_tray_then_quit_from_the_tray_keeps_the_next_hidden_start_hidden(
        velmora, service, home, tray):
    app = start_shown(velmora, service)
    item = tray.wait_item(timeout=10)
    app.move(250, 160)
    app.wait_geometry(lambda g: g[:2] != (0, 0) and abs(g[0] - 250) <= 10)
    app.close()
    wait_until(lambda: not app.is_viewable(), 10, "the window to be hidden")
    item.menu().click("Quit")
    assert app.wait_exit(timeout=15) == 0
    saved = read_state(home)["main"]
    assert saved["visible"] is False
    # Where the window was when it was closed, not where it would be placed anew.
    assert (saved["x"], saved["y"]) == (250, 160)

    service.reset()
    app = expect_hidden_start_stays_hidden(velmora, service)
    app.kill()


def test_hidden_start_without_saved_state_shows_and_focuses(velmora, service, home):
    assert not os.path.exists(state_path(home))
    app = velmora.launch(args=["--hidden"])
    service.wait_result("load", timeout=30)
    app.wait_window()
    app.wait_geometry(lambda g: g[2:] == (1280, 820))
    assert app.is_viewable()
    wait_until(app.is_active, 10, "the window to take the focus")
    quit_with_ctrl_q(app)
    assert read_state(home)["main"]["visible"] is True


@pytest.mark.x11_only("moves the window and reads its position, which a Wayland client "
                       "can do neither of")
def test_hidden_start_with_a_visible_saved_state_shows_it_there(velmora, service, home):
    state = hidden_state(width=800, height=640, x=300, y=200)
    state["main"]["visible"] = True
    write_state(home, state)
    app = velmora.launch(args=["--hidden"])
    service.wait_result("load", timeout=30)
    app.wait_window()
    x, y, w, h = app.wait_geometry(lambda g: g[2:] == (800, 640))
    # The saved position is the frame's corner; the client area sits inside the frame.
    assert x >= 300 and y >= 200 and x - 300 <= 10 and y - 200 <= 60
    wait_until(app.is_active, 10, "the window to take the focus")
    quit_with_ctrl_q(app)
    assert {k: read_state(home)["main"][k] for k in ("x", "y", "width", "height")} == \
        {"x": 300, "y": 200, "width": 800, "height": 640}


def test_failed_save_leaves_the_previous_file_intact(velmora, service, home):
    state = hidden_state(width=800, height=640, x=300, y=200)
    state["main"]["visible"] = True
    write_state(home, state)
    before = open(state_path(home), "rb").read()
    # The temporary file cannot be created: the save at exit fails as a whole.
    os.mkdir(state_path(home) + ".tmp")
    app = start_shown(velmora, service)
    app.resize(700, 610)
    app.wait_geometry(lambda g: g[2:] == (700, 610))
    quit_with_ctrl_q(app)
    assert open(state_path(home), "rb").read() == before
    assert read_state(home) == state

    # With the obstacle gone the next clean exit replaces the file whole.
    os.rmdir(state_path(home) + ".tmp")
    app = start_shown(velmora, service)
    quit_with_ctrl_q(app)
    assert read_state(home)["main"]["width"] == 800
    assert not os.path.exists(state_path(home) + ".tmp")


@pytest.mark.x11_only("maximises through _NET_WM_STATE; test_wayland.py does it through sway")
def test_maximised_at_quit_comes_back_maximised_over_its_earlier_size(velmora, service, home, display):
    app = start_shown(velmora, service)
    app.resize(900, 700)
    app.wait_geometry(lambda g: g[2:] == (900, 700))
    display.run(["wmctrl", "-i", "-r", hex(app.window), "-b", "add,maximized_vert,maximized_horz"])
    wait_until(lambda: "_NET_WM_STATE_MAXIMIZED_HORZ" in app.net_wm_state(), 10, "maximised")
    app.wait_geometry(lambda g: g[2] > 1800)
    quit_with_ctrl_q(app)
    saved = read_state(home)["main"]
    assert saved["maximized"] is True
    assert (saved["width"], saved["height"]) == (900, 700)

    app = start_shown(velmora, service)
    wait_until(lambda: "_NET_WM_STATE_MAXIMIZED_HORZ" in app.net_wm_state(), 10, "maximised again")
    display.run(["wmctrl", "-i", "-r", hex(app.window), "-b", "remove,maximized_vert,maximized_horz"])
    app.wait_geometry(lambda g: g[2:] == (900, 700))
    quit_with_ctrl_q(app)
    assert read_state(home)["main"]["maximized"] is False
