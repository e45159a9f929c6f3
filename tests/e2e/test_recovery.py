"""Left running for days, the program recovers by itself: from a dead page process, from a
start before the network or the service is there, and it ends in order on the session's
signals. Every fault here is made for real."""

import json
import os
import re
import signal
import subprocess
import time

import pytest

from harness import descendants, wait_until
from harness.service import LOAD_BEACON

STATE_FILE = ".window-state.json"
SOCKET_NAME = "com_velmora_desktop_si.sock"
SERVICE_NAMES = ("app.velmora.chat", "velmora.chat", "www.velmora.chat")
# The background of our "cannot reach the service" page in the light style.
UNREACHABLE_BACKGROUND = (246, 247, 249)

# Reports every load with a token of its own, so each reload is told apart; raises a
# notification when the test allows it.
PAGE = """<!doctype html><meta charset="utf-8"><title>Chat</title><body>chat
<script>
const token = Math.random().toString(36).slice(2);
function report(name, extra) {
  return fetch('/__result/' + name, {method: 'POST',
    body: JSON.stringify(Object.assign({token, hidden: document.hidden}, extra || {}))});
}
addEventListener('load', () => report('load'));
(async function waitForGo() {
  const r = await fetch('/__step/notify', {cache: 'no-store'});
  if (!r.ok) return setTimeout(waitForGo, 200);
  new Notification('After the reload', {body: 'token ' + token});
  report('notified');
})();
</script>"""


def web_processes(app):
    """Pids of the app's page processes (one, or briefly two across a navigation)."""
    return {p for p, comm in descendants(app.pid) if comm.startswith("WebKitWebProces")}


def kill_web_process(app):
    pids = wait_until(lambda: web_processes(app), 15, "the page's web process")
    for pid in pids:
        os.kill(pid, signal.SIGKILL)
    wait_until(lambda: not (web_processes(app) & pids), 15, "the killed web process to go")
    return pids


def pixel(path, x, y):
    out = subprocess.run(["/usr/bin/convert", path, "-format", f"%[pixel:p{{{x},{y}}}]", "info:"],
                         capture_output=True, text=True, check=True).stdout
    # srgb(246,247,249)
    return tuple(int(v) for v in out[out.index("(") + 1:out.index(")")].split(","))


def shows_our_unreachable_page(app, path):
    app.screenshot_window(path)
    return pixel(path, 8, 8) == UNREACHABLE_BACKGROUND


def start_hidden_page(velmora, service):
    service.page("/", PAGE)
    app = velmora.launch()
    first = service.wait_result("load", timeout=30)
    app.wait_window()
    app.close()
    wait_until(lambda: not app.is_viewable(), 10, "the window to be hidden")
    return app, first


def test_killed_page_process_of_a_hidden_window_comes_back_by_itself(velmora, service,
                                                                     notifications):
    app, first = start_hidden_page(velmora, service)
    tokens = {first["token"]}
    for _ in range(2):
        kill_web_process(app)
        killed_at = time.monotonic()
        reloaded = service.wait_result("load", timeout=30)
        print(f"web process kill to page load: {time.monotonic() - killed_at:.2f} s")
        assert reloaded["token"] not in tokens
        assert reloaded["hidden"] is True
        tokens.add(reloaded["token"])
        assert app.running
        assert not app.is_viewable()
    assert "web process crashed" in app.output()

    # The bridge and the notification constructor work in the reloaded page.
    service.page("/__step/notify", "go", content_type="text/plain")
    (call,) = notifications.wait_notify(1, timeout=15)
    assert call["summary"] == "After the reload"
    assert call["body"] == "token " + reloaded["token"]
    assert service.wait_result("notified", timeout=10)["token"] == reloaded["token"]
    assert not app.is_viewable()


def test_a_page_whose_process_dies_after_every_load_is_reloaded_ever_more_slowly(velmora, service):
    service.page("/", PAGE)
    app = velmora.launch()
    service.wait_result("load", timeout=30)
    app.wait_window()

    # Each load is followed at once by the death of its process, for a fixed span.
    span, loads = 20.0, 0
    end = time.monotonic() + span
    kill_web_process(app)
    while time.monotonic() < end:
        try:
            service.wait_result("load", timeout=max(0.1, end - time.monotonic()))
        except AssertionError:
            break
        loads += 1
        if time.monotonic() < end:
            kill_web_process(app)
    # At once, then 1, 2, 4 and 8 s after each death: about five loads in 20 s, where a
    # reload without a delay would make one per page load, dozens.
    print(f"reloads in {span:.0f} s while the page dies after each: {loads}")
    assert 3 <= loads <= 7
    assert app.running
    app.send_keys("ctrl+q")
    assert app.wait_exit(timeout=15) == 0


@pytest.fixture
def names(sandbox):
    """Takes the service's names out of the sandbox's hosts file and puts them back."""
    hosts_path = os.path.join(sandbox.work, "hosts")
    with open(hosts_path) as f:
        original = f.read()

    class Names:
        def remove(self):
            kept = [" ".join(w for w in line.split() if w not in SERVICE_NAMES)
                    for line in original.splitlines()]
            # Written in place: /etc/hosts is a bind mount of this very file.
            with open(hosts_path, "w") as f:
                f.write("\n".join(kept) + "\n")

        def restore(self):
            with open(hosts_path, "w") as f:
                f.write(original)

    names = Names()
    yield names
    names.restore()


@pytest.fixture
def network():
    """Makes the system's network monitor see a change: a default route comes and goes."""

    class Network:
        routed = False

        def come_up(self):
            subprocess.run(["ip", "route", "add", "default", "dev", "ve0"], check=True)
            self.routed = True

    net = Network()
    yield net
    if net.routed:
        subprocess.run(["ip", "route", "del", "default", "dev", "ve0"], check=False)


def test_names_that_resolve_only_later_load_the_page_by_itself(velmora, service, names, network,
                                                              home):
    names.remove()
    app = velmora.launch()
    app.wait_window()
    shot = os.path.join(home.root, "offline.png")
    wait_until(lambda: shows_our_unreachable_page(app, shot), 15,
               "our own page instead of the engine's error text")
    assert service.results("load") == []

    # Tries come 2, 4, 8 and 16 s apart: after 16 s the next one by the clock is due at
    # about 30 s, so a load well before then comes from the network monitor's report.
    time.sleep(max(0.0, 16 - (time.monotonic() - app.started_at)))
    names.restore()
    back_at = time.monotonic()
    network.come_up()
    service.wait_result("load", timeout=10)
    print(f"name resolution back to page load: {time.monotonic() - back_at:.2f} s")
    assert app.running


def test_service_refusing_at_start_is_loaded_when_it_answers_again(velmora, service, home):
    service.stop_https()
    app = velmora.launch()
    app.wait_window()
    shot = os.path.join(home.root, "refused.png")
    wait_until(lambda: shows_our_unreachable_page(app, shot), 15, "our own page")
    time.sleep(max(0.0, 5 - (time.monotonic() - app.started_at)))
    service.start_https()
    back_at = time.monotonic()
    # Tries come 2, 4, 8 s apart: one falls within 8 s of any moment in the first 14 s.
    service.wait_result("load", timeout=10)
    print(f"service answering again to page load: {time.monotonic() - back_at:.2f} s")
    assert app.running


# What the service answers when it is back but not yet itself: a redirect to a status page
# on a host of its own (which the window never shows), or nothing at all.
COMEBACK_ANSWERS = {
    "redirect-to-status-page": dict(status=302, headers={"Location": "https://elsewhere.test/status"}),
    "no-content": dict(status=204),
}


@pytest.mark.parametrize("answer", list(COMEBACK_ANSWERS))
def test_a_service_that_comes_back_answering_something_else_first_is_loaded_by_itself(
        velmora, service, home, answer):
    service.stop_https()
    app = velmora.launch()
    app.wait_window()
    shot = os.path.join(home.root, "outage.png")
    wait_until(lambda: shows_our_unreachable_page(app, shot), 15, "our own page")
    service.page("/", "", host="app.velmora.chat", **COMEBACK_ANSWERS[answer])
    service.page("/status", LOAD_BEACON.replace("stand-in service", "status page"),
                 host="elsewhere.test")
    service.start_https()
    wait_until(lambda: service.requests(host="app.velmora.chat", path="/"), 60,
               "a try that gets the answer")
    # From now on the service serves its page; only a try made by the program can find it.
    service.page("/", LOAD_BEACON, host="app.velmora.chat")
    back_at = time.monotonic()
    loaded = service.wait_result("load", timeout=90)
    print(f"service serving its page again to page load: {time.monotonic() - back_at:.2f} s")
    assert loaded["host"] == "app.velmora.chat"
    assert service.requests(host="elsewhere.test") == []
    assert app.running


def make_untrusted_certificate(directory):
    cert, key = os.path.join(directory, "untrusted.pem"), os.path.join(directory, "untrusted.key")
    subprocess.run(["openssl", "req", "-x509", "-nodes", "-newkey", "ec",
                    "-pkeyopt", "ec_paramgen_curve:prime256v1", "-keyout", key, "-out", cert,
                    "-days", "2", "-subj", "/CN=app.velmora.chat",
                    "-addext", "subjectAltName=DNS:app.velmora.chat"],
                   check=True, capture_output=True)
    return cert, key


def test_untrusted_certificate_is_shown_and_never_retried_in_a_loop(velmora, service, home):
    service.use_certificate(*make_untrusted_certificate(home.root))
    app = velmora.launch()
    app.wait_window()
    shot = os.path.join(home.root, "certificate.png")
    wait_until(lambda: shows_our_unreachable_page(app, shot), 15, "our own page")
    settled = service.connections()
    time.sleep(10)
    # Nothing got through the handshake, and nothing tried again by itself.
    assert service.connections() == settled
    assert service.requests() == []
    assert service.results("load") == []
    assert app.running


def test_certificate_failure_then_a_network_change_with_a_good_certificate_loads_the_service(
        velmora, service, network, home):
    # A captive portal answers for the service's name with a certificate of its own.
    service.use_certificate(*make_untrusted_certificate(home.root))
    app = velmora.launch()
    app.wait_window()
    shot = os.path.join(home.root, "portal.png")
    wait_until(lambda: shows_our_unreachable_page(app, shot), 15, "our own page")
    assert service.results("load") == []
    # The user signs in to the portal; the network changes and the real service is there.
    service.restore()
    network.come_up()
    service.wait_result("load", timeout=15)
    assert app.running


def leave_window_hidden_at_last_quit(home):
    """The window state of a run that ended hidden: a `--hidden` start then shows nothing."""
    os.makedirs(home.app_data, exist_ok=True)
    state = {"main": {"width": 1000, "height": 700, "x": 120, "y": 90, "prev_x": 120,
                      "prev_y": 90, "maximized": False, "visible": False, "decorated": True,
                      "fullscreen": False}}
    with open(os.path.join(home.app_data, ".window-state.json"), "w") as f:
        json.dump(state, f, indent=2)


BUSY = "<!doctype html><title>Busy</title><p>The service is restarting.</p>"


def test_an_outage_at_the_front_ends_by_itself_for_a_hidden_client(velmora, service, home):
    # The front answers 503 for 8 s, then drops every connection for 8 s, then the service
    # answers again: the hidden client gets there on its own.
    leave_window_hidden_at_last_quit(home)
    service.page("/", BUSY, host="app.velmora.chat", status=503)
    app = velmora.launch(args=["--hidden"])
    wait_until(lambda: service.requests(host="app.velmora.chat", path="/"), 30,
               "the first request")
    busy_from = time.monotonic()
    # The server's page stays while the client asks again by itself.
    wait_until(lambda: len(service.requests(host="app.velmora.chat", path="/")) >= 2, 10,
               "a reload of the busy page")
    time.sleep(max(0.0, 8 - (time.monotonic() - busy_from)))

    service.drop_connections()
    wait_until(lambda: service.dropped() > 0, 20, "a try while connections drop")
    time.sleep(max(0.0, 16 - (time.monotonic() - busy_from)))

    service.drop_connections(False)
    service.reset()  # the normal start page, and a clean record of loads
    back_at = time.monotonic()
    service.wait_result("load", timeout=45)
    print(f"service answering again to page load: {time.monotonic() - back_at:.2f} s")
    assert app.running
    assert not app.find_windows(managed=True), "the window was never shown"


# Reports the page's size whenever it changes: the page sees a new size only after the
# program has taken the window's, which the window manager may have set a moment earlier.
SIZE_REPORTING_PAGE = LOAD_BEACON.replace("</body>", """<script>
addEventListener('resize', () => fetch('/__result/size', {method: 'POST',
  body: JSON.stringify([innerWidth, innerHeight])}));
</script></body>""")


@pytest.mark.parametrize("signum", [signal.SIGTERM, signal.SIGINT, signal.SIGHUP],
                         ids=["SIGTERM", "SIGINT", "SIGHUP"])
def test_exit_signals_end_in_order(velmora, service, home, signum):
    service.page("/", SIZE_REPORTING_PAGE, host="app.velmora.chat")
    app = velmora.launch()
    service.wait_result("load", timeout=30)
    app.wait_window()
    app.resize(910, 690)
    app.wait_geometry(lambda g: g[2:] == (910, 690))
    wait_until(lambda: [910, 690] in service.results("size"), 10, "the page at the new size")
    socket_path = os.path.join(home.runtime, SOCKET_NAME)
    assert os.path.exists(socket_path)

    app.proc.send_signal(signum)
    assert app.wait_exit(timeout=5) == 0
    with open(os.path.join(home.app_data, STATE_FILE)) as f:
        saved = json.load(f)["main"]
    assert (saved["width"], saved["height"]) == (910, 690)
    assert not os.path.exists(socket_path)


# An invite link carries its token in the path: the line the program writes when it loads
# the page again names only the origin.
def test_the_crash_line_names_the_origin_not_the_path(velmora, service):
    token = "inv1te-t0ken-5ecret"
    service.page("/", f'<!doctype html><script>location.replace("/invite/{token}?x=1")</script>')
    service.page(f"/invite/{token}", PAGE)
    app = velmora.launch()
    service.wait_result("load", timeout=30)
    kill_web_process(app)
    wait_until(lambda: len(service.results("load")) >= 2, 30, "the page to be loaded again")
    out = app.output()
    assert "web process crashed; loading https://app.velmora.chat again" in out, out
    assert token not in out and "/invite" not in out, out


# The same link when the reload after the crash gets no page (a 204) and the line about the
# next try is written: no line of the program names more than the origin.
def test_the_retry_line_after_a_reload_without_the_page_names_the_origin_only(velmora, service):
    token = "inv1te-t0ken-5ecret"
    service.page("/", f'<!doctype html><script>location.replace("/invite/{token}?code=q5")</script>')
    service.page(f"/invite/{token}", PAGE)
    app = velmora.launch()
    service.wait_result("load", timeout=30)
    service.page(f"/invite/{token}", "", status=204)
    kill_web_process(app)
    wait_until(lambda: "did not come back" in app.output(), 30, "the line about the next try")
    service.page(f"/invite/{token}", PAGE)
    wait_until(lambda: len(service.results("load")) >= 2, 30, "the page to be loaded again")
    out = app.output()
    assert "Velmora: https://app.velmora.chat did not come back; trying again in" in out, out
    assert token not in out and "/invite" not in out and "code=" not in out, out
    for url in re.findall(r"[a-z][a-z0-9+.-]*://[^\s;]*", out):
        assert url == "https://app.velmora.chat", out
