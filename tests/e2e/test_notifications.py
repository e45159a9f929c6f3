"""Notifications raised by the page reach the desktop's notification server, and the
user's clicks on them come back to the page's "actionPerformed" listeners. These pages use
the bridge's notification commands; test_web_notifications.py has the web's own API."""

import base64
import html
import json

import pytest

from harness import wait_until
from harness.page_steps import STEP_SCRIPT, allow_step

# Shared by the scenario pages: report results, wait for the test to allow the next step.
PAGE_HELPERS = STEP_SCRIPT + """
const invoke = (cmd, args) => window.__VELMORA_INTERNALS__.invoke(cmd, args || {});
const listen = (cb) => window.__VELMORA__.core.addPluginListener('notification', 'actionPerformed', cb);
// The bridge's command, with the options only it reads (action types, sounds, ids).
const notify = (title, options) => invoke('plugin:notification|notify', {options: Object.assign({title}, options)});
const THREE_ACTIONS = [{id: 'chat', actions: [
  {id: 'reply', title: 'Reply'}, {id: 'read', title: 'Mark as read'}, {id: 'mute', title: 'Mute'}]}];
"""


def page(body):
    # The scenario's script comes first in the document, so what it reads synchronously is
    # what the page sees before any answer from the native side could arrive.
    return "<!doctype html><script>" + PAGE_HELPERS + body + "</script><title>scenario</title>"


def by_summary(calls, summary):
    found = [c for c in calls if c["summary"] == summary]
    assert len(found) == 1, f"expected one {summary!r} notification in {calls}"
    return found[0]


def user_actions(call):
    """The actions offered as buttons; "default" is the click on the body."""
    return [pair for pair in call["action_pairs"] if pair[0] != "default"]


BASIC = page("""
const early = Notification.permission;
new Notification('Hi');
(async () => {
  const direct = await invoke('plugin:notification|notify', {options: {body: 'no title'}});
  const scheduled = {title: 'Scheduled', body: 'later', schedule: {at: {
    date: new Date(Date.now() + 3600e3).toISOString(), repeating: false, allowWhileIdle: false}}};
  await invoke('plugin:notification|notify', {options: scheduled});
  const answer = await Notification.requestPermission();
  const bridgeAnswer = await invoke('plugin:notification|request_permission');
  const granted = await invoke('plugin:notification|is_permission_granted');
  // The permission is the engine's to say: a page cannot write it, in strict code or not.
  let assigned = 'assigned';
  try { (() => { 'use strict'; Notification.permission = 'denied'; })(); } catch (e) { assigned = e.name; }
  Notification.permission = 'default';
  report('basic', {early, direct, answer, bridgeAnswer, granted, assigned, after: Notification.permission});
})();
""")


def test_page_notifications_post_with_title_body_identity_and_permission(velmora, service, notifications):
    service.page("/", BASIC)
    velmora.launch()
    result = service.wait_result("basic", timeout=30)
    calls = notifications.wait_notify(3)

    hi = by_summary(calls, "Hi")
    assert hi["body"] == ""
    assert hi["app_name"] == "Velmora"
    # The app's icon: its name, and (the build is not installed, so the theme cannot find
    # that name) the picture itself.
    assert hi["app_icon"] == "com.velmora.desktop"
    hints = dict(hi["hints"])
    image = hints.pop("image-data")
    assert hints == {"desktop-entry": "com.velmora.desktop"}
    width, height, rowstride, has_alpha, bits, channels, pixels = image
    assert (width, height, rowstride, has_alpha, bits, channels) == (64, 64, 256, True, 8, 4)
    assert len(base64.b64decode(pixels["bytes"])) == 64 * 64 * 4
    # Only the click on the body, which opens the window; no buttons.
    assert hi["actions"] == ["default", "Open"]
    untitled = by_summary(calls, "Velmora")
    assert untitled["body"] == "no title"
    # A schedule does not hold the notification back.
    assert by_summary(calls, "Scheduled")["body"] == "later"

    # The app origin's permission is known from document start, for the web's API and the
    # bridge alike.
    assert result["early"] == "granted"
    assert result["direct"] is None
    assert result["answer"] == "granted"
    assert result["bridgeAnswer"] == "granted"
    assert result["granted"] is True
    assert result["assigned"] == "TypeError"
    assert result["after"] == "granted"
    assert len(notifications.calls()) == 3


INITIAL_CHECK = page("""
(async () => {
  while (Notification.permission === 'default') await new Promise((r) => setTimeout(r, 50));
  report('permission', Notification.permission);
})();
""")


def test_permission_becomes_granted_after_load_without_a_request(velmora, service, notifications):
    service.page("/", INITIAL_CHECK)
    velmora.launch()
    assert service.wait_result("permission", timeout=30) == "granted"
    assert notifications.calls() == []


SOUNDS = page("""
notify('Default sound', {sound: 'NSUserNotificationDefaultSoundName'});
notify('Named sound', {sound: 'bell'});
""")


def test_sound_names_go_in_the_sound_hint(velmora, service, notifications):
    service.page("/", SOUNDS)
    velmora.launch()
    calls = notifications.wait_notify(2, timeout=30)
    assert by_summary(calls, "Default sound")["hints"]["sound-name"] == "message-new-instant"
    assert by_summary(calls, "Named sound")["hints"]["sound-name"] == "bell"


ACTIONS = page("""
(async () => {
  await listen((payload) => report('action', payload));
  await invoke('plugin:notification|register_action_types', {types: THREE_ACTIONS});
  notify('With actions', {body: 'b', actionTypeId: 'chat', id: 7, extra: {room: 'r1'}});
  notify('Body click', {body: 'c'});
  notify('Dismissed', {body: 'd'});
  notify('Sentinel', {body: 'e'});
})();
""")


def test_with_a_listener_actions_and_clicks_come_back_and_closing_sends_nothing(velmora, service,
                                                                               notifications):
    service.page("/", ACTIONS)
    app = velmora.launch()
    calls = notifications.wait_notify(4, timeout=30)
    with_actions = by_summary(calls, "With actions")
    assert user_actions(with_actions) == [["reply", "Reply"], ["read", "Mark as read"], ["mute", "Mute"]]
    assert user_actions(by_summary(calls, "Body click")) == []

    notifications.invoke_action(with_actions["id"], "read")
    payload = service.wait_result("action")
    assert payload == {"actionId": "read", "inputValue": None,
                       "notification": {"title": "With actions", "body": "b", "actionTypeId": "chat",
                                        "id": 7, "extra": {"room": "r1"}}}
    # Once answered, the notification is taken down.
    wait_until(lambda: any(c["id"] == with_actions["id"] for c in notifications.calls("CloseNotification")),
               10, "the answered notification to be closed")

    # Messages on one channel arrive in order, so each next payload shows that nothing was
    # sent in between: not a second one for the action, nothing for the dismissal.
    notifications.invoke_action(with_actions["id"], "mute")
    notifications.invoke_action(by_summary(calls, "Body click")["id"], "default")
    tap = service.wait_result("action")
    assert tap["actionId"] == "tap"
    assert tap["notification"] == {"title": "Body click", "body": "c"}

    notifications.close(by_summary(calls, "Dismissed")["id"])
    notifications.invoke_action(by_summary(calls, "Sentinel")["id"], "default")
    sentinel = service.wait_result("action")
    assert sentinel["notification"]["title"] == "Sentinel"
    assert len(service.results("action")) == 3
    assert app.running


NO_LISTENER = page("""
(async () => {
  await invoke('plugin:notification|register_action_types', {types: THREE_ACTIONS});
  await notify('Unheard', {actionTypeId: 'chat'});
  await step(1);
  await listen((payload) => report('action', payload));
  notify('Heard', {});
})();
""")


def test_without_a_listener_no_actions_are_offered_and_a_click_sends_nothing(velmora, service,
                                                                             notifications):
    service.page("/", NO_LISTENER)
    velmora.launch()
    unheard = by_summary(notifications.wait_notify(1, timeout=30), "Unheard")
    assert user_actions(unheard) == []
    notifications.invoke_action(unheard["id"], "default")

    allow_step(service, 1)
    heard = by_summary(notifications.wait_notify(2), "Heard")
    notifications.invoke_action(heard["id"], "default")
    payload = service.wait_result("action")
    assert payload["notification"]["title"] == "Heard"
    assert len(service.results("action")) == 1


NO_SERVER = page("""
(async () => {
  const answer = await invoke('plugin:notification|notify', {options: {title: 'Nobody listens'}});
  notify('Nobody either');
  report('answered', answer);
  await step(1);
  notify('Back again', {body: 'x'});
})();
""")


def test_without_a_notification_server_the_call_answers_and_a_later_server_gets_the_next(
        velmora, service, notifications, session_bus):
    notifications.stop()
    service.page("/", NO_SERVER)
    app = velmora.launch()
    assert service.wait_result("answered", timeout=30) is None
    assert app.running

    notifications.start()
    allow_step(service, 1)
    calls = notifications.wait_notify(1)
    assert [c["summary"] for c in calls] == ["Back again"]
    assert app.running


RESTART = page("""
(async () => {
  await listen((payload) => report('action', payload));
  notify('First server', {});
  await step(1);
  notify('Second server', {});
})();
""")


def test_a_restarted_server_is_reached_and_its_clicks_are_reported(velmora, service, notifications):
    service.page("/", RESTART)
    velmora.launch()
    notifications.wait_notify(1, timeout=30)
    notifications.restart()
    allow_step(service, 1)
    second = by_summary(notifications.wait_notify(2), "Second server")
    # The new server numbers from 1 again; the click must be matched to the new notification.
    notifications.invoke_action(second["id"], "default")
    payload = service.wait_result("action")
    assert payload == {"actionId": "tap", "inputValue": None, "notification": {"title": "Second server"}}


CLICKS = page("""
(async () => {
  await invoke('plugin:notification|register_action_types', {types: THREE_ACTIONS});
  // Commands run side by side on workers: the page waits for this post to be answered so
  // that it is surely made before the listener exists.
  await invoke('plugin:notification|notify', {options: {title: 'Posting', body: 'p'}});
  await listen((payload) => report('action', payload));
  notify('Button', {actionTypeId: 'chat'});
  notify('Waiting', {actionTypeId: 'chat'});
})();
""")


def close_to_tray(app):
    app.close()
    wait_until(lambda: not app.is_viewable(), 10, "the close to hide the window")


def test_a_body_click_brings_the_hidden_window_forward_and_a_button_does_not(velmora, service,
                                                                           notifications):
    service.page("/", CLICKS)
    app = velmora.launch()
    app.wait_window()
    calls = notifications.wait_notify(3, timeout=30)
    for call in calls:
        assert call["action_pairs"][0] == ["default", "Open"], call
    close_to_tray(app)

    # An action button is reported to the page and leaves the window where it is.
    notifications.invoke_action(by_summary(calls, "Button")["id"], "reply")
    assert service.wait_result("action")["actionId"] == "reply"
    assert not app.is_viewable()

    # Posting mode: the page hears nothing, the window comes forward.
    notifications.invoke_action(by_summary(calls, "Posting")["id"], "default")
    wait_until(lambda: app.is_viewable() and app.is_active(), 10, "the window shown and active")

    # Waiting mode: the page gets "tap" as before, and the window comes forward too.
    close_to_tray(app)
    notifications.invoke_action(by_summary(calls, "Waiting")["id"], "default")
    wait_until(lambda: app.is_viewable() and app.is_active(), 10, "the window shown and active")
    wait_until(lambda: len(service.results("action")) >= 2, 10, "the tap")
    assert [r["actionId"] for r in service.results("action")] == ["reply", "tap"]
    assert service.results("action")[1]["notification"]["title"] == "Waiting"


# What chat text looks like; every server people run renders markup in bodies.
CHAT_TEXTS = [
    ("a < b", "if a < b && c > d then we ship"),
    ("<b>not bold</b>", "<b>not bold</b> &amp; <a href='https://evil.example/'>link</a>"),
    ("Quotes", 'say "hi" & \'bye\''),
]


def escaped(text):
    for raw, entity in (("&", "&amp;"), ("<", "&lt;"), (">", "&gt;"), ("'", "&apos;"), ('"', "&quot;")):
        text = text.replace(raw, entity)
    return text


def chat_page(texts):
    return page("const TEXTS = " + json.dumps(texts) + """;
(async () => {
  for (const [title, body] of TEXTS) {
    await invoke('plugin:notification|notify', {options: {title, body}});
  }
  report('sent', true);
})();
""")


@pytest.mark.parametrize("markup", [True, False], ids=["body-markup", "plain"])
def test_the_body_reads_as_the_page_wrote_it_whatever_the_server_renders(velmora, service,
                                                                       notifications, markup):
    caps = ("actions", "body", "body-markup") if markup else ("actions", "body")
    notifications.restart(capabilities=caps)
    service.page("/", chat_page(CHAT_TEXTS))
    velmora.launch()
    service.wait_result("sent", timeout=30)
    calls = notifications.wait_notify(len(CHAT_TEXTS))
    assert len(notifications.calls("GetCapabilities")) >= 1
    for (title, body), call in zip(CHAT_TEXTS, calls):
        # Titles are never markup; a body is escaped exactly when the server renders markup.
        assert call["summary"] == title
        assert call["body"] == (escaped(body) if markup else body)
        if markup:
            assert "<" not in call["body"]
            assert html.unescape(call["body"]) == body


ASK_AGAIN = page("""
(async () => {
  await invoke('plugin:notification|notify', {options: {title: 'first', body: '<i>1</i>'}});
  await step(1);
  await invoke('plugin:notification|notify', {options: {title: 'second', body: '<i>2</i>'}});
  report('sent', true);
})();
""")


def test_a_new_server_is_asked_what_it_renders(velmora, service, notifications):
    notifications.restart(capabilities=("actions", "body"))
    service.page("/", ASK_AGAIN)
    velmora.launch()
    assert notifications.wait_notify(1, timeout=30)[0]["body"] == "<i>1</i>"
    # Another server takes the name, one that renders markup.
    notifications.restart(capabilities=("actions", "body", "body-markup"))
    allow_step(service, 1)
    service.wait_result("sent")
    second = by_summary(notifications.wait_notify(2), "second")
    assert second["body"] == "&lt;i&gt;2&lt;/i&gt;"


LONG = page("""
(async () => {
  await invoke('plugin:notification|notify', {options: {title: 'T'.repeat(5000), body: 'é'.repeat(100000)}});
  report('sent', true);
})();
""")


def test_long_titles_and_bodies_are_cut_on_a_character(velmora, service, notifications):
    service.page("/", LONG)
    velmora.launch()
    service.wait_result("sent", timeout=30)
    call = notifications.wait_notify(1)[0]
    assert len(call["summary"].encode()) <= 256
    assert call["summary"].startswith("TTT") and call["summary"].endswith("\u2026")
    assert len(call["body"].encode()) <= 2048
    assert set(call["body"][:-1]) == {"é"} and call["body"].endswith("\u2026")


BURST = page("""
(async () => {
  // One after another, so that "newest" has one meaning.
  const answers = [];
  for (let i = 1; i <= 50; i++) {
    answers.push(await invoke('plugin:notification|notify', {options: {title: 'Message ' + i, body: 'text ' + i}}));
  }
  report('answered', answers);
})();
""")


def notifications_shown(calls):
    """What a server that follows replaces_id shows: one entry per id, its latest text."""
    shown = {}
    for call in calls:
        shown.pop(call["id"], None)
        shown[call["id"]] = call["summary"]
    return list(shown.values())


def test_a_burst_of_fifty_shows_a_few_with_the_newest_text_last(velmora, service, notifications):
    service.page("/", BURST)
    velmora.launch()
    # Every call is answered.
    assert service.wait_result("answered", timeout=30) == [None] * 50
    wait_until(lambda: notifications.calls() and notifications.calls()[-1]["summary"] == "Message 50",
               10, "the newest message to reach the server")
    calls = notifications.calls()
    shown = notifications_shown(calls)
    assert len(shown) <= 10, shown
    assert shown[-1] == "Message 50"
    # Never a wall: past the burst every call replaces the last one shown. How many calls
    # that takes depends on how fast the server answers (a held replacement gives way to a
    # newer one while the id is on its way), so only what is shown is counted.
    assert all(c["replaces_id"] in (0, calls[i - 1]["id"]) for i, c in enumerate(calls) if i > 0)
