"""The web's own notification API, used the way web chats use it: a service worker that
raises the notification for a new message and opens the conversation when it is clicked,
and pages that make a Notification, listen on it, close it and read the permission once.
Everything reaches the desktop through the recording notification server, and every click
is made with the window hidden."""

import html
import json

from harness import wait_until
from harness.page_steps import STEP_SCRIPT, allow_step

APP = "https://app.velmora.chat"


def by_summary(calls, summary):
    found = [c for c in calls if c["summary"] == summary]
    assert len(found) == 1, f"expected one {summary!r} notification in {calls}"
    return found[0]


def wait_summary(notifications, summary, timeout=30):
    wait_until(lambda: any(c["summary"] == summary for c in notifications.calls()), timeout,
               f"a notification titled {summary!r}")
    return by_summary(notifications.calls(), summary)


def close_to_tray(app):
    app.close()
    wait_until(lambda: not app.is_viewable(), 10, "the close to hide the window")


def wait_in_front(app):
    wait_until(lambda: app.is_viewable() and app.is_active(), 10, "the window shown and active")


def closed_ids(notifications):
    return [c["id"] for c in notifications.calls("CloseNotification")]


# ---- A service worker, as chat clients write one ----

CHAT_WORKER = """
self.addEventListener('install', () => self.skipWaiting());
self.addEventListener('activate', (event) => event.waitUntil(self.clients.claim()));

// The page hands new messages over (a push would do the same).
self.addEventListener('message', (event) => {
  const m = event.data;
  if (m.type === 'message') {
    event.waitUntil(self.registration.showNotification(m.from, {
      body: m.text, tag: 'conv-' + m.conversation, data: {conversation: m.conversation},
      icon: '/avatar.png', actions: [{action: 'reply', title: 'Reply'}],
    }));
  } else if (m.type === 'read') {
    event.waitUntil(self.registration.getNotifications({tag: 'conv-' + m.conversation})
      .then((shown) => shown.forEach((n) => n.close())));
  }
});

self.addEventListener('notificationclick', (event) => {
  event.notification.close();
  event.waitUntil((async () => {
    const windows = await self.clients.matchAll({type: 'window', includeUncontrolled: true});
    const open = {open: event.notification.data.conversation, tag: event.notification.tag,
                  action: event.action};
    if (windows.length) {
      await windows[0].focus();
      windows[0].postMessage(open);
    } else {
      await self.clients.openWindow('/conversations/' + event.notification.data.conversation);
    }
  })());
});
"""

CHAT_PAGE = "<!doctype html><title>chat</title><script>" + STEP_SCRIPT + """
navigator.serviceWorker.addEventListener('message', (event) => {
  if (event.data.open !== undefined) report('open', event.data);
});
async function listed(tag, count) {
  const reg = await navigator.serviceWorker.ready;
  for (;;) {
    const shown = await reg.getNotifications({tag});
    if (shown.length === count) return shown;
    await new Promise((r) => setTimeout(r, 100));
  }
}
(async () => {
  await navigator.serviceWorker.register('/sw.js');
  const reg = await navigator.serviceWorker.ready;
  reg.active.postMessage({type: 'message', from: 'Ann', text: 'lunch at 1 < 2? & bring <b>cake</b>',
                          conversation: 42});
  const shown = await listed('conv-42', 1);
  report('shown', shown.map((n) => ({title: n.title, body: n.body, tag: n.tag, data: n.data})));
  await step(1);
  reg.active.postMessage({type: 'message', from: 'Bo', text: 'are you in?', conversation: 43});
  await listed('conv-43', 1);
  report('second', true);
  await step(2);
  reg.active.postMessage({type: 'read', conversation: 43});
  await listed('conv-43', 0);
  report('read', true);
})();
</script>"""


def serve_chat(service):
    service.page("/", CHAT_PAGE)
    service.page("/sw.js", CHAT_WORKER, content_type="text/javascript")


def test_a_service_worker_notification_reaches_the_desktop_and_its_click_opens_the_conversation(
        velmora, service, notifications):
    notifications.restart(capabilities=("actions", "body", "body-markup"))
    serve_chat(service)
    app = velmora.launch()
    app.wait_window()
    assert service.wait_result("shown", timeout=30) == [
        {"title": "Ann", "body": "lunch at 1 < 2? & bring <b>cake</b>", "tag": "conv-42",
         "data": {"conversation": 42}}]
    call = wait_summary(notifications, "Ann")
    # Under the program's name and icon, the text escaped for a server that renders markup.
    assert call["app_name"] == "Velmora"
    assert call["app_icon"] == "com.velmora.desktop"
    assert call["hints"]["desktop-entry"] == "com.velmora.desktop"
    assert call["body"] == html.escape("lunch at 1 < 2? & bring <b>cake</b>", quote=True).replace(
        "&#x27;", "&apos;")
    assert call["action_pairs"][0] == ["default", "Open"]

    close_to_tray(app)
    notifications.invoke_action(call["id"], "default")
    # The worker's handler ran with the notification's tag and data, and told the page.
    assert service.wait_result("open") == {"open": 42, "tag": "conv-42", "action": ""}
    wait_in_front(app)
    # The worker closed what it handled.
    wait_until(lambda: call["id"] in closed_ids(notifications), 10, "the clicked one to be closed")
    assert app.running


def test_a_service_worker_closes_the_notifications_of_a_conversation_read_elsewhere(
        velmora, service, notifications):
    serve_chat(service)
    app = velmora.launch()
    service.wait_result("shown", timeout=30)
    allow_step(service, 1)
    service.wait_result("second")
    second = wait_summary(notifications, "Bo")
    first = by_summary(notifications.calls(), "Ann")
    allow_step(service, 2)
    service.wait_result("read")
    wait_until(lambda: second["id"] in closed_ids(notifications), 10, "the read one to be closed")
    assert first["id"] not in closed_ids(notifications)
    assert app.running


# ---- A page that makes its own Notification ----

PAGE_NOTIFICATION = "<!doctype html><script>" + STEP_SCRIPT + """
// Read once, at load, as chat clients decide whether to offer notifications.
const atLoad = Notification.permission;
let fromCallback = null;
const requested = Notification.requestPermission((answer) => { fromCallback = answer; });
(async () => {
  const fromPromise = await requested;
  const queried = (await navigator.permissions.query({name: 'notifications'})).state;
  const n = new Notification('Bob', {body: 'see you at 5', tag: 'conv-7', data: {conversation: 7},
                                     icon: '/avatar.png', silent: true});
  const heard = [];
  n.onshow = () => heard.push('show');
  n.addEventListener('click', (event) => {
    window.focus();
    n.close();
    report('clicked', {conversation: n.data.conversation, type: event.type});
  });
  n.addEventListener('close', () => heard.push('close'));
  report('created', {
    atLoad, fromCallback, fromPromise, queried,
    eventTarget: n instanceof EventTarget, closeIsAFunction: typeof n.close === 'function',
    title: n.title, body: n.body, tag: n.tag, data: n.data, icon: n.icon, silent: n.silent,
  });
  while (!heard.includes('show')) await new Promise((r) => setTimeout(r, 50));
  report('shown', heard);
})();
</script><title>page</title>"""


def test_a_page_notification_is_a_real_notification_and_its_click_reaches_the_page(
        velmora, service, notifications):
    service.page("/", PAGE_NOTIFICATION)
    app = velmora.launch()
    app.wait_window()
    created = service.wait_result("created", timeout=30)
    assert created == {
        "atLoad": "granted", "fromCallback": "granted", "fromPromise": "granted", "queried": "granted",
        "eventTarget": True, "closeIsAFunction": True,
        "title": "Bob", "body": "see you at 5", "tag": "conv-7", "data": {"conversation": 7},
        "icon": APP + "/avatar.png", "silent": True,
    }
    assert service.wait_result("shown") == ["show"]
    call = wait_summary(notifications, "Bob")
    assert call["body"] == "see you at 5"
    assert call["app_name"] == "Velmora"
    assert call["hints"]["desktop-entry"] == "com.velmora.desktop"

    close_to_tray(app)
    notifications.invoke_action(call["id"], "default")
    assert service.wait_result("clicked") == {"conversation": 7, "type": "click"}
    wait_in_front(app)


TAGS_AND_CLOSE = "<!doctype html><script>" + STEP_SCRIPT + """
const shown = (n) => new Promise((resolve) => { n.onshow = resolve; });
(async () => {
  const first = new Notification('Cy', {body: 'one new message', tag: 'conv-9'});
  await shown(first);
  const second = new Notification('Cy', {body: 'two new messages', tag: 'conv-9'});
  await shown(second);
  const mine = new Notification('Dee', {body: 'to be closed by the page'});
  await shown(mine);
  const theirs = new Notification('Eve', {body: 'to be dismissed on the desktop'});
  theirs.onclose = () => report('dismissed', true);
  await shown(theirs);
  report('ready', true);
  await step(1);
  mine.close();
  report('closed', true);
})();
</script><title>tags</title>"""


def test_a_tag_replaces_in_place_and_close_goes_both_ways(velmora, service, notifications):
    service.page("/", TAGS_AND_CLOSE)
    app = velmora.launch()
    service.wait_result("ready", timeout=30)
    cy = [c for c in notifications.calls() if c["summary"] == "Cy"]
    assert [c["body"] for c in cy] == ["one new message", "two new messages"]
    # The second takes the first one's place instead of stacking under it.
    assert cy[1]["replaces_id"] == cy[0]["id"]
    assert cy[1]["id"] == cy[0]["id"]
    assert cy[0]["id"] not in closed_ids(notifications)

    # Dismissed on the desktop: the page hears "close".
    eve = by_summary(notifications.calls(), "Eve")
    notifications.close(eve["id"])
    assert service.wait_result("dismissed") is True

    # Closed by the page: withdrawn from the desktop.
    dee = by_summary(notifications.calls(), "Dee")
    allow_step(service, 1)
    service.wait_result("closed")
    wait_until(lambda: dee["id"] in closed_ids(notifications), 10, "the page's close to reach the server")
    assert app.running


TAG_BURST = "<!doctype html><script>" + STEP_SCRIPT + """
// Three new messages of one conversation at once, as a chat raises them after a reconnect.
const texts = ['one new message', 'two new messages', 'three new messages'];
const made = texts.map((body) => new Notification('Flo', {body, tag: 'conv-5'}));
made[2].onshow = () => report('burst', true);
</script><title>tag burst</title>"""


def test_a_tag_reused_twice_before_the_first_id_came_leaves_one_notification(
        velmora, service, notifications):
    service.page("/", TAG_BURST)
    app = velmora.launch()
    service.wait_result("burst", timeout=30)

    def one_left():
        flo = [c for c in notifications.calls() if c["summary"] == "Flo"]
        still_open = {c["id"] for c in flo} - set(closed_ids(notifications))
        return flo and flo[-1]["body"] == "three new messages" and len(still_open) == 1

    # The newest takes the place of the first; none of the tag is left behind beside it.
    wait_until(one_left, 10, "one notification of the tag, with the newest text")
    assert app.running


# ---- Only the app origin notifies ----

ELSEWHERE = "<!doctype html><script>" + STEP_SCRIPT + """
const atLoad = Notification.permission;
(async () => {
  const queried = (await navigator.permissions.query({name: 'notifications'})).state;
  const asked = await Notification.requestPermission();
  const afterAsking = Notification.permission;
  let failed = null;
  const n = new Notification('From www');
  n.onerror = () => { failed = 'error'; };
  await new Promise((r) => setTimeout(r, 300));
  report('www', {atLoad, queried, asked, afterAsking, failed});
})();
</script><title>www</title>"""


def test_pages_of_other_hosts_are_refused(velmora, service, notifications):
    service.page("/", '<!doctype html><title>app</title><a id="go" href="https://www.velmora.chat/">www</a>'
                 '<script>location.href = "https://www.velmora.chat/";</script>')
    service.page("/", ELSEWHERE, host="www.velmora.chat")
    app = velmora.launch()
    result = service.wait_result("www", timeout=30)
    # Every origin but the app's reads "default" (the query says "prompt"), before and after
    # it asks, and is refused when it asks.
    assert result["atLoad"] == "default"
    assert result["queried"] == "prompt"
    assert result["asked"] == "denied"
    assert result["afterAsking"] == "default"
    assert result["failed"] == "error"
    assert notifications.calls() == []
    assert app.running


# ---- What a page registers is bounded ----

HOARD = "<!doctype html><script>" + STEP_SCRIPT + """
const invoke = (cmd, args) => window.__VELMORA_INTERNALS__.invoke(cmd, args || {});
(async () => {
  let accepted = 0, refused = 0;
  for (let i = 0; i < 1000; i++) {
    const types = [{id: 'type-' + i, actions: [{id: 'reply', title: 'Reply'}, {id: 'mute', title: 'Mute'}]}];
    try { await invoke('plugin:notification|register_action_types', {types}); accepted++; }
    catch (e) { refused++; }
  }
  await new Promise((r) => window.__VELMORA__.core.addPluginListener('notification', 'actionPerformed',
                                                                    (p) => report('action', p)).then(r));
  // About a megabyte in all, as much as one call may carry.
  const big = 'x'.repeat(300000);
  const answers = [];
  for (let i = 0; i < 20; i++) {
    answers.push(await invoke('plugin:notification|notify', {options: {
      title: 'Big ' + i, body: big, actionTypeId: 'type-0', extra: {blob: big}, attachments: [{id: 'a', url: big}]}}));
  }
  report('hoard', {accepted, refused, answers});
})();
</script><title>hoard</title>"""


def test_a_page_that_registers_a_thousand_action_types_and_posts_big_data_stays_bounded(
        velmora, service, notifications):
    service.page("/", HOARD)
    app = velmora.launch()
    result = service.wait_result("hoard", timeout=120)
    assert result["accepted"] == 64
    assert result["refused"] == 1000 - 64
    assert result["answers"] == [None] * 20
    wait_until(lambda: notifications.calls() and notifications.calls()[-1]["summary"] == "Big 19",
               20, "the last notification")
    last = notifications.calls()[-1]
    assert len(last["body"].encode()) <= 2048
    # A click still reports what was kept of the page's data, not the megabytes it sent.
    notifications.invoke_action(last["id"], "reply")
    payload = service.wait_result("action")
    assert payload["actionId"] == "reply"
    assert "extra" not in payload["notification"]
    assert "attachments" not in payload["notification"]
    assert len(json.dumps(payload).encode()) < 8192
    assert app.running
