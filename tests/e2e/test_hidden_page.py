"""Closed to the background, the page keeps running with everything the program does to
save memory while hidden, and coming back shows that same page, not a reloaded one."""

import time

from harness import wait_until

# Keeps a token in memory, counts timer ticks and reports both, with whether the page
# sees itself hidden: a reload would bring a new token and start counting from zero.
TICKING_PAGE = """<!doctype html><meta charset="utf-8"><title>Chat</title><body>chat
<script>
const token = Math.random().toString(36).slice(2);
let ticks = 0;
function report(name) {
  return fetch('/__result/' + name, {method: 'POST',
    body: JSON.stringify({token, ticks, hidden: document.hidden})});
}
addEventListener('load', () => report('load'));
setInterval(() => { ticks++; report('tick'); }, 250);
</script>"""


def start(velmora, service):
    service.page("/", TICKING_PAGE)
    app = velmora.launch()
    loaded = service.wait_result("load", timeout=30)
    app.wait_window()
    wait_until(lambda: app.is_viewable(), 10, "the window to be shown")
    return app, loaded


def next_tick(service, timeout=15):
    """The first tick posted from now on."""
    n = len(service.results("tick"))
    wait_until(lambda: len(service.results("tick")) > n, timeout, "a new tick")
    return service.results("tick")[n]


def wait_hidden_tick(service, timeout=15):
    return wait_until(lambda: next((t for t in service.results("tick") if t["hidden"]), None),
                      timeout, "a tick from the hidden page")


def test_hidden_page_keeps_its_timers_and_sees_itself_hidden(velmora, service):
    app, loaded = start(velmora, service)
    app.close()
    wait_until(lambda: not app.is_viewable(), 10, "the window to be hidden")

    # Ticks keep coming while hidden, from the same page, and the page knows it is hidden.
    first = wait_hidden_tick(service)
    time.sleep(3)
    later = next_tick(service)
    seen = [first, later]
    assert {t["token"] for t in seen} == {loaded["token"]}
    assert later["hidden"] and later["ticks"] > first["ticks"]
    assert len(service.results("load")) == 1
    assert app.running


def test_second_launch_shows_the_same_page_without_reloading_it(velmora, service):
    app, loaded = start(velmora, service)
    app.close()
    wait_until(lambda: not app.is_viewable(), 10, "the window to be hidden")
    wait_hidden_tick(service)

    second = velmora.launch()
    assert second.wait_exit(timeout=15) == 0
    wait_until(lambda: app.is_viewable(), 10, "the window to be shown again")

    tick = wait_until(lambda: (lambda t: t if not t["hidden"] else None)(next_tick(service)),
                      15, "a tick from the page shown again")
    assert tick["token"] == loaded["token"]
    assert tick["ticks"] > 0
    assert len(service.results("load")) == 1
    assert len(service.requests(host="app.velmora.chat", path="/")) == 1


# The ticking page, plus a notification raised from a timer once the test allows it.
NOTIFYING_PAGE = TICKING_PAGE.replace("</script>", """
(async function waitForGo() {
  const r = await fetch('/__step/notify', {cache: 'no-store'});
  if (!r.ok) return setTimeout(waitForGo, 200);
  new Notification('While you were away', {body: 'from tick ' + ticks + (document.hidden ? ', hidden' : '')});
  report('notified');
})();
</script>""")


def test_notification_raised_by_the_hidden_page_arrives(velmora, service, notifications):
    service.page("/", NOTIFYING_PAGE)
    app = velmora.launch()
    loaded = service.wait_result("load", timeout=30)
    app.wait_window()
    app.close()
    wait_until(lambda: not app.is_viewable(), 10, "the window to be hidden")
    wait_hidden_tick(service)
    assert notifications.calls() == []

    service.page("/__step/notify", "go", content_type="text/plain")
    (call,) = notifications.wait_notify(1, timeout=15)
    assert call["summary"] == "While you were away"
    assert call["body"].endswith(", hidden")
    assert service.wait_result("notified", timeout=10)["token"] == loaded["token"]
    assert not app.is_viewable()
    assert len(service.results("load")) == 1
