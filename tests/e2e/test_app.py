"""Velmora starts, shows the service, hides on close and quits cleanly."""

import re

import pytest

from harness import wait_until

START_URL = "https://app.velmora.chat/"

# A page that keeps a token in memory and reports it on a timer, so a test can tell
# "still the same page, still running" from "reloaded".
HEARTBEAT_PAGE = """<!doctype html><title>Chat</title><body>chat
<script>
const token = Math.random().toString(36).slice(2);
let beats = 0;
function report(name, extra) {
  return fetch('/__result/' + name, {method: 'POST',
    body: JSON.stringify(Object.assign({token, beats, href: location.href}, extra || {}))});
}
window.addEventListener('load', () => report('load'));
setInterval(() => { beats++; report('beat', {hidden: document.hidden}); }, 300);
</script>"""


def start(velmora, service, *args):
    app = velmora.launch(args=list(args))
    beacon = service.wait_result("load", timeout=30)
    return app, beacon


def test_normal_start_shows_one_centred_window_with_the_start_page(velmora, service, display):
    app, beacon = start(velmora, service)
    assert beacon["href"] == START_URL
    assert service.was_requested("/", host="app.velmora.chat", scheme="https")

    app.wait_window()
    assert app.title() == "Velmora"
    x, y, w, h = app.wait_geometry(lambda g: g[2:] == (1280, 820))
    assert app.is_viewable()
    assert len(app.find_windows()) == 1
    # Centred on the 1920x1080 screen; the frame shifts the client area down a little.
    assert abs((x + w / 2) - 960) <= 8
    assert 0 <= (y + h / 2) - 540 <= 50


def test_close_hides_the_window_and_the_page_keeps_running(velmora, service):
    service.page("/", HEARTBEAT_PAGE)
    app, first = start(velmora, service)
    app.wait_window()
    service.wait_result("beat", timeout=10)

    app.close()
    wait_until(lambda: not app.is_viewable(), 10, "the window to be hidden")
    # Later beats still come from the same page, with the same in-memory token.
    service.wait_result("beat", timeout=10)
    later = service.wait_result("beat", timeout=10)
    assert later["token"] == first["token"]
    assert app.proc.poll() is None

    # A second launch brings the same window back with the same page, not a new one.
    second = velmora.launch()
    assert second.wait_exit(timeout=20) == 0
    wait_until(app.is_viewable, 10, "the window to be shown again")
    after = service.wait_result("beat", timeout=10)
    assert after["token"] == first["token"]
    assert len(service.results("load")) == 1
    assert len(app.find_windows()) == 1


def test_window_cannot_be_made_smaller_than_the_minimum(velmora, service):
    app, _ = start(velmora, service)
    app.wait_window()
    app.wait_geometry(lambda g: g[2:] == (1280, 820))
    app.resize(100, 100)
    app.wait_geometry(lambda g: g[2:] == (420, 600))
    app.resize(300, 900)
    app.wait_geometry(lambda g: g[2:] == (420, 900))


def test_ctrl_q_quits_with_status_zero(velmora, service):
    app, _ = start(velmora, service)
    app.wait_window()
    app.activate()
    app.send_keys("ctrl+q")
    assert app.wait_exit(timeout=15) == 0


def test_a_start_prints_no_gtk_or_gdk_critical(velmora, service):
    # Under a compositor without a pointer, placing a window by the pointer's monitor
    # asked GDK for a pointer that is not there.
    app, _ = start(velmora, service)
    app.wait_window()
    app.wait_geometry(lambda g: g[2:] == (1280, 820))
    app.send_keys("ctrl+q")
    assert app.wait_exit(timeout=15) == 0
    criticals = [l for l in app.output().splitlines()
                 if re.search(r"\b(Gtk|Gdk|GLib|GLib-GObject|GLib-GIO)-CRITICAL\b", l)]
    assert criticals == []
