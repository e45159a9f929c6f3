"""Under Wayland the window comes forward only with the token the desktop hands over."""

import os
import time

import pytest

from harness import HERE, PYTHON, wait_until

pytestmark = pytest.mark.wayland_only("activation tokens are a Wayland protocol")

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
