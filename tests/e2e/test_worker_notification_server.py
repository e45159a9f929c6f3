"""A service worker's notifications when the notification server misbehaves or changes: one
that refuses every notification or never answers for a while, and one that is replaced by
another that renders markup differently. The engine sends these notifications itself; the
program rewrites them on the bus and learns their ids, so that a click brings the window
forward, and escapes their bodies as the server in charge needs."""

import html
import json

import pytest

from harness import Timeout, wait_until
from harness.page_steps import STEP_SCRIPT, allow_step

# A chat's worker: the page hands over the messages it fetched; each becomes a notification
# under its own tag, and a click opens the conversation in the window.
WORKER = """
self.addEventListener('install', () => self.skipWaiting());
self.addEventListener('activate', (event) => event.waitUntil(self.clients.claim()));

self.addEventListener('message', (event) => {
  const {from, conversation, first, texts} = event.data;
  const shown = texts.map((text, i) => self.registration.showNotification(from, {
    body: text, tag: 'conv-' + conversation + '-' + (first + i), data: {conversation},
  }).catch(() => null));
  // Taken: the page may hand over the next ones. A server that does not answer keeps these
  // unsettled, so the worker does not wait for them long.
  event.ports[0].postMessage('taken');
  event.waitUntil(Promise.race([Promise.all(shown), new Promise((r) => setTimeout(r, 1000))]));
});

self.addEventListener('notificationclick', (event) => {
  event.notification.close();
  event.waitUntil((async () => {
    const windows = await self.clients.matchAll({type: 'window', includeUncontrolled: true});
    if (windows.length) {
      await windows[0].focus();
      windows[0].postMessage({open: event.notification.data.conversation});
    }
  })());
});
"""

PAGE = "<!doctype html><title>chat</title><script>" + STEP_SCRIPT + """
navigator.serviceWorker.addEventListener('message', (event) => report('open', event.data.open));
// Hands messages to the worker a page of them at a time, as they come in from the server.
function handOver(worker, news, first) {
  const channel = new MessageChannel();
  const taken = new Promise((resolve) => { channel.port1.onmessage = resolve; });
  worker.postMessage({from: news.from, conversation: news.conversation, first,
                      texts: news.texts.slice(first, first + 25)}, [channel.port2]);
  return taken;
}
(async () => {
  await navigator.serviceWorker.register('/sw.js');
  const reg = await navigator.serviceWorker.ready;
  report('ready', true);
  for (let n = 1; ; n++) {
    await step(n);
    const news = await (await fetch('/api/news/' + n, {cache: 'no-store'})).json();
    for (let first = 0; first < news.texts.length; first += 25) await handOver(reg.active, news, first);
  }
})();
</script>"""

TEXT = "lunch at 1 < 2? & bring <b>cake</b>"


def serve_chat(service):
    service.page("/", PAGE)
    service.page("/sw.js", WORKER, content_type="text/javascript")


def deliver(service, n, sender, conversation, texts):
    """Lets the page fetch its n-th batch of messages and hand them to the worker."""
    service.page(f"/api/news/{n}", json.dumps(
        {"from": sender, "conversation": conversation, "texts": texts}),
        content_type="application/json")
    allow_step(service, n)


def wait_summary(notifications, summary, timeout=30):
    wait_until(lambda: any(c["summary"] == summary for c in notifications.calls()), timeout,
               f"a notification titled {summary!r}")
    found = [c for c in notifications.calls() if c["summary"] == summary]
    assert len(found) == 1, found
    return found[0]


def start_chat(velmora, service):
    serve_chat(service)
    app = velmora.launch()
    app.wait_window()
    service.wait_result("ready", timeout=30)
    return app


@pytest.mark.parametrize("mode", ["refuse", "silent"])
def test_a_worker_notification_after_hundreds_refused_or_unanswered_still_brings_the_window_forward(
        velmora, service, notifications, mode):
    notifications.restart(notify_mode=mode)
    app = start_chat(velmora, service)
    # More than the 256 the program keeps track of, all refused or left without an answer.
    deliver(service, 1, "Group", 7, [f"message {i}" for i in range(300)])
    try:
        wait_until(lambda: len(notifications.calls()) > 256, 90, "more than 256 Notify calls")
    except Timeout:
        raise AssertionError(f"only {len(notifications.calls())} Notify calls came; the "
                             f"program said:\n{app.output()[-3000:]}") from None
    assert {(c["mode"], c["app_name"]) for c in notifications.calls()} == {(mode, "Velmora")}

    notifications.set_notify_mode("show")
    deliver(service, 2, "Ann", 42, ["are you coming?"])
    call = wait_summary(notifications, "Ann")
    assert call["app_name"] == "Velmora"
    app.close()
    wait_until(lambda: not app.is_viewable(), 10, "the close to hide the window")
    notifications.invoke_action(call["id"], "default")
    assert service.wait_result("open") == 42
    wait_until(lambda: app.is_viewable() and app.is_active(), 10, "the window shown and active")


@pytest.mark.parametrize("renders_markup", [False, True], ids=["plain", "markup"])
def test_after_the_server_restarts_worker_bodies_are_escaped_until_the_new_one_has_answered(
        velmora, service, notifications, renders_markup):
    notifications.restart(capabilities=("actions", "body"))
    start_chat(velmora, service)
    deliver(service, 1, "Ann", 1, [TEXT])
    # This server said it shows the body as it is.
    assert wait_summary(notifications, "Ann")["body"] == TEXT

    # Its successor keeps its answer back until the first notification has reached it.
    capabilities = ("actions", "body", "body-markup") if renders_markup else ("actions", "body")
    notifications.restart(capabilities=capabilities, hold_capabilities=True)
    deliver(service, 2, "Bo", 2, [TEXT])
    before = wait_summary(notifications, "Bo")
    assert before["app_name"] == "Velmora"
    assert before["body"] == html.escape(TEXT)

    deliver(service, 3, "Cy", 3, [TEXT])
    after = wait_summary(notifications, "Cy")
    assert after["app_name"] == "Velmora"
    assert after["body"] == (html.escape(TEXT) if renders_markup else TEXT)
