"""The desktop keys: zoom (kept across restarts), Ctrl+W hides, Ctrl+R and F5 reload, F11
full screen."""

import pytest

from harness import wait_until

# Reports the CSS viewport's width at load and after every change, and stays alive for
# the test to poke at (each /__poke/<n> answer is reported back).
PAGE = """<!doctype html><title>keys</title><script>
function report(name, data) {
  return fetch('/__result/' + name, {method: 'POST', body: JSON.stringify(data)});
}
report('width', innerWidth);
addEventListener('resize', () => report('width', innerWidth));
(async () => {
  for (let n = 1;; ++n) {
    for (;;) {
      const r = await fetch('/__poke/' + n, {cache: 'no-store'});
      if (r.ok) break;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    await report('poked', n);
  }
})();
</script>"""


def widths(service):
    return service.results("width")


def wait_width(service, predicate, what):
    return wait_until(lambda: (lambda w: w and predicate(w[-1]) and w[-1])(widths(service)), 15, what)


def test_zoom_keys_narrow_the_viewport_and_the_level_survives_a_restart(velmora, service):
    service.page("/", PAGE, host="app.velmora.chat")
    app = velmora.launch()
    app.wait_window()
    plain = wait_width(service, lambda w: w > 0, "the first width")

    app.send_keys("ctrl+plus")
    app.send_keys("ctrl+plus")
    # Two steps up is 120 %: the same window holds a narrower CSS viewport.
    zoomed = wait_width(service, lambda w: abs(w - plain / 1.2) <= 2, f"about {plain / 1.2:.0f} px")

    app.send_keys("ctrl+q")
    assert app.wait_exit(timeout=15) == 0
    before = len(widths(service))
    again = velmora.launch()
    again.wait_window()
    wait_until(lambda: len(widths(service)) > before, 30, "the page after the restart")
    assert abs(widths(service)[before] - zoomed) <= 2, widths(service)

    again.send_keys("ctrl+0")
    wait_width(service, lambda w: abs(w - plain) <= 1, f"{plain} px again")
    again.send_keys("ctrl+minus")
    wait_width(service, lambda w: abs(w - plain / 0.9) <= 2, f"about {plain / 0.9:.0f} px")


def test_ctrl_w_hides_with_the_page_alive_and_reload_keys_reload(velmora, service):
    service.page("/", PAGE, host="app.velmora.chat")
    app = velmora.launch()
    app.wait_window()
    wait_until(lambda: widths(service), 30, "the page")

    loads = len(service.requests(host="app.velmora.chat", path="/"))
    app.send_keys("ctrl+r")
    wait_until(lambda: len(service.requests(host="app.velmora.chat", path="/")) == loads + 1, 15,
               "the page loaded again by Ctrl+R")
    # Each reload's page runs before the next key: a reload that came while the one before
    # was still loading would replace that page before its script had reported.
    wait_until(lambda: len(widths(service)) >= 2, 15, "the page reloaded by Ctrl+R running")
    app.send_keys("F5")
    wait_until(lambda: len(service.requests(host="app.velmora.chat", path="/")) == loads + 2, 15,
               "the page loaded again by F5")
    wait_until(lambda: len(widths(service)) >= 3, 15, "the page reloaded by F5 running")

    app.send_keys("ctrl+w")
    wait_until(lambda: not app.find_windows() or not app.is_viewable(), 10, "the window hidden")
    assert app.running
    # The page still runs while hidden: it answers a poke.
    service.page("/__poke/1", "go", content_type="text/plain", host="app.velmora.chat")
    assert service.wait_result("poked", timeout=15) == 1


def fullscreen(app):
    if hasattr(app, "is_fullscreen"):
        return app.is_fullscreen()
    return "_NET_WM_STATE_FULLSCREEN" in app.net_wm_state()


def test_f11_toggles_full_screen(velmora, service):
    service.page("/", PAGE, host="app.velmora.chat")
    app = velmora.launch()
    app.wait_window()
    wait_until(lambda: widths(service), 30, "the page")
    assert not fullscreen(app)
    app.send_keys("F11")
    wait_until(lambda: fullscreen(app), 10, "full screen")
    app.send_keys("F11")
    wait_until(lambda: not fullscreen(app), 10, "full screen left")


def test_ctrl_wheel_zooms_in_and_out(velmora, service, display):
    if getattr(display, "lane", "x11") == "wayland":
        pytest.skip("the headless compositor's seat has no pointer to turn a wheel with")
    service.page("/", PAGE, host="app.velmora.chat")
    app = velmora.launch()
    wid = app.wait_window()
    plain = wait_width(service, lambda w: w > 0, "the first width")

    def wheel(button):
        # Buttons 4 and 5 are the wheel's turns up and down, with Ctrl held.
        app.activate()
        display.run(["xdotool", "mousemove", "--window", str(wid), "200", "200", "keydown", "ctrl",
                     "click", button, "keyup", "ctrl"])

    wheel("4")
    wait_width(service, lambda w: abs(w - plain / 1.1) <= 2, f"about {plain / 1.1:.0f} px")
    wheel("5")
    wait_width(service, lambda w: abs(w - plain) <= 1, f"{plain} px again")
    wheel("5")
    wait_width(service, lambda w: abs(w - plain / 0.9) <= 2, f"about {plain / 0.9:.0f} px")
