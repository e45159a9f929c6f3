"""What differs under Wayland: the window comes forward only with the token the desktop
hands over, and the window state keeps the position it cannot know."""

import json
import os
import time

import pytest

from harness import HERE, PYTHON, wait_until

pytestmark = pytest.mark.wayland_only("activation tokens and position-less windows are Wayland's")

START_URL = "https://app.velmora.chat/"
CLIENT = os.path.join(HERE, "launch_client.py")


def start_first(velmora, service):
    app = velmora.launch()
    service.wait_result("load", timeout=30)
    app.wait_window()
    wait_until(app.is_active, 10, "the new window to take the focus")
    return app


def start_client(velmora, *args):
    """The launcher window, focused in front of everything else."""
    client = velmora.launch(args=[CLIENT, *args], binary=PYTHON, wm_class=None)
    client.wait_window()
    wait_until(lambda: "ready" in client.output(), 10, "the launcher to be mapped")
    client.activate()
    return client


def lines(client, prefix):
    return [l[len(prefix):] for l in client.output().splitlines() if l.startswith(prefix)]


def press_key(display, client):
    """A real key press into the focused launcher: the input event a token needs."""
    assert client.is_active()
    display.type_keys("x")


def hold_still(seconds=1.5):
    # For the cases where nothing may happen: give a wrong outcome the time to show.
    time.sleep(seconds)


def test_second_launch_with_the_launchers_token_brings_the_window_in_front(
        velmora, service, display):
    app = start_first(velmora, service)
    loads = len(service.requests(host="app.velmora.chat", path="/"))

    # Without a token the running instance gets the handoff but may not take the focus.
    client = start_client(velmora, "launch", velmora.binary)
    plain = velmora.launch(env={"XDG_ACTIVATION_TOKEN": None, "DESKTOP_STARTUP_ID": None})
    assert plain.wait_exit(timeout=30) == 0
    hold_still()
    assert client.is_active() and not app.is_active()

    # Started by the launcher on a key press, the second launch carries its token.
    press_key(display, client)
    wait_until(lambda: lines(client, "exit "), 30, "the second launch to end")
    assert lines(client, "exit ") == ["0"], client.output()
    wait_until(app.is_active, 15, "the window to come in front of the launcher")
    assert not client.is_active()
    assert app.is_viewable() and len(app.find_windows()) == 1
    assert len(service.requests(host="app.velmora.chat", path="/")) == loads
    # The token is nobody's business but the compositor's.
    for token_line in lines(client, "token "):
        assert token_line not in app.output()


def test_tray_activate_after_a_provided_token_brings_the_window_in_front(
        velmora, service, display, tray):
    app = start_first(velmora, service)
    item = tray.wait_item(timeout=15)
    client = start_client(velmora, "token")

    item.activate(10, 10)
    hold_still()
    assert client.is_active() and not app.is_active()

    press_key(display, client)
    token = wait_until(lambda: lines(client, "token "), 15, "the launcher's token")[0]
    assert token
    item.provide_activation_token(token)
    item.activate(10, 10)
    wait_until(app.is_active, 15, "the window to come in front of the launcher")
    assert token not in app.output()

    # The token was for that one click: a later Activate without one stays behind.
    client.activate()
    item.activate(10, 10)
    hold_still()
    assert client.is_active() and not app.is_active()


STORED = {"width": 900, "height": 700, "x": 321, "y": 123, "prev_x": 11, "prev_y": 22,
          "maximized": False, "visible": True, "decorated": True, "fullscreen": False}


def state_file(home):
    return os.path.join(home.app_data, ".window-state.json")


def read_state(home):
    with open(state_file(home)) as f:
        return json.load(f)["main"]


def quit_with_ctrl_q(app):
    app.send_keys("ctrl+q")
    assert app.wait_exit(timeout=15) == 0


def test_window_state_round_trip_leaves_the_stored_position_as_it_was(
        velmora, service, display, home, tray):
    # A position from an X11 session; a Wayland client can neither read nor set one.
    os.makedirs(home.app_data, exist_ok=True)
    with open(state_file(home), "w") as f:
        json.dump({"main": STORED}, f)

    app = start_first(velmora, service)
    app.wait_geometry(lambda g: g[2:] == (900, 700))
    app.resize(1000, 760)
    app.wait_geometry(lambda g: g[2:] == (1000, 760))
    quit_with_ctrl_q(app)
    assert read_state(home) == {**STORED, "width": 1000, "height": 760}

    # Tiling is how sway maximises a GTK 3 window; the size from before is kept.
    service.reset()
    app = start_first(velmora, service)
    app.wait_geometry(lambda g: g[2:] == (1000, 760))
    display.swaymsg(f"[pid={app.pid}] floating disable")
    app.wait_geometry(lambda g: g[2] > 1800)
    quit_with_ctrl_q(app)
    assert read_state(home) == {**STORED, "width": 1000, "height": 760, "maximized": True}

    # Closed to the tray and quit from there: the next hidden start stays hidden. (sway does
    # not maximise on a client's request, so this run came back at the size from before.)
    service.reset()
    app = start_first(velmora, service)
    item = tray.wait_item(timeout=15)
    app.close()
    wait_until(lambda: not app.is_viewable(), 10, "the window to be hidden")
    item.menu().click("Quit")
    assert app.wait_exit(timeout=15) == 0
    saved = read_state(home)
    assert saved["visible"] is False
    assert {k: saved[k] for k in ("x", "y", "prev_x", "prev_y")} == \
        {k: STORED[k] for k in ("x", "y", "prev_x", "prev_y")}

    service.reset()
    app = velmora.launch(args=["--hidden"])
    service.wait_result("load", timeout=30)
    hold_still()
    assert app.running and app.find_windows() == []
