"""A page written for the desktop client's notification contract, using the web's own
`new Notification(title, options)`: the options only the client reads (an action type, a
sound, an id and data to echo back) act on the engine's notification, and a click comes back
to the page's "actionPerformed" listeners as "tap" while the page's own click event still
fires. Every click is made with the window hidden."""

import json

import pytest

from harness import wait_until
from harness.page_steps import STEP_SCRIPT, allow_step

ANA_OPTIONS = {"body": "first", "actionTypeId": "msg", "sound": "NSUserNotificationDefaultSoundName",
               "id": 7, "extra": {"room": "r1"}}
# A reminder the page schedules for later: shown at once all the same, its schedule echoed.
BO_OPTIONS = {"body": "second", "actionTypeId": "msg", "id": 8,
              "schedule": {"at": {"date": "2099-01-01T09:00:00.000Z", "repeating": False}}}

# The page of a chat that routes clicks to the right room through "actionPerformed": it
# registers an action type with two actions, listens (or not), and notifies.
CHAT = "<!doctype html><title>chat</title><script>" + STEP_SCRIPT + """
const LISTENS = __LISTENS__;
const api = window.__VELMORA__.notification;
(async () => {
  await api.registerActionTypes([{id: 'msg', actions: [
    {id: 'reply', title: 'Reply'}, {id: 'read', title: 'Mark as read'}]}]);
  if (LISTENS) await api.onAction((payload) => report('action', payload));
  const ana = new Notification('Ana', __ANA__);
  ana.onclick = () => { window.focus(); report('click', 'Ana'); };
  const bo = new Notification('Bo', __BO__);
  bo.addEventListener('close', () => report('closed', 'Bo'));
  report('ready', {permission: Notification.permission, engines: ana instanceof Notification &&
                   ana instanceof EventTarget && typeof ana.close === 'function',
                   title: ana.title, body: ana.body});
  await step(1);
  // Listening from now on: only what is clicked from here reaches the listener.
  if (!LISTENS) await api.onAction((payload) => report('action', payload));
  new Notification('Sentinel', {body: 'last'});
})();
</script>""".replace("__ANA__", json.dumps(ANA_OPTIONS)).replace("__BO__", json.dumps(BO_OPTIONS))


def chat(listens):
    return CHAT.replace("__LISTENS__", "true" if listens else "false")


def by_summary(calls, summary):
    found = [c for c in calls if c["summary"] == summary]
    assert len(found) == 1, f"expected one {summary!r} notification in {calls}"
    return found[0]


def buttons(call):
    return [pair for pair in call["action_pairs"] if pair[0] != "default"]


def close_to_tray(app):
    app.close()
    wait_until(lambda: not app.is_viewable(), 10, "the close to hide the window")


def wait_in_front(app):
    wait_until(lambda: app.is_viewable() and app.is_active(), 10, "the window shown and active")


TAP_ANA = {"actionId": "tap", "inputValue": None,
           "notification": {"title": "Ana", **ANA_OPTIONS}}

CASES = [
    pytest.param(dict(
        listens=True,
        ana_buttons=[["reply", "Reply"], ["read", "Mark as read"]],
        after_ana=[TAP_ANA],
        # A button reports its action's id, and the page's notification closes.
        bo_key="read",
        after_bo=[TAP_ANA, {"actionId": "read", "inputValue": None,
                            "notification": {"title": "Bo", **BO_OPTIONS}}],
    ), id="listener"),
    pytest.param(dict(
        listens=False,
        ana_buttons=[],
        after_ana=[],
        bo_key=None,
        after_bo=[],
    ), id="no-listener"),
]


@pytest.mark.parametrize("case", CASES)
def test_the_options_of_a_web_notification_act_as_the_bridges(velmora, service, notifications, case):
    service.page("/", chat(case["listens"]))
    app = velmora.launch()
    app.wait_window()
    assert service.wait_result("ready", timeout=30) == {
        "permission": "granted", "engines": True, "title": "Ana", "body": "first"}
    calls = notifications.wait_notify(2, timeout=30)
    ana = by_summary(calls, "Ana")
    assert ana["body"] == "first"
    assert ana["action_pairs"][0] == ["default", "Open"]
    assert buttons(ana) == case["ana_buttons"]
    # The default sound is the desktop's message sound, listener or not; none without a name.
    assert ana["hints"]["sound-name"] == "message-new-instant"
    bo = by_summary(calls, "Bo")
    assert "sound-name" not in bo["hints"]
    assert buttons(bo) == case["ana_buttons"]

    close_to_tray(app)
    notifications.invoke_action(ana["id"], "default")
    assert service.wait_result("click") == "Ana"
    wait_in_front(app)
    if case["after_ana"]:
        wait_until(lambda: len(service.results("action")) >= len(case["after_ana"]), 10, "the tap")

    if case["bo_key"]:
        notifications.invoke_action(bo["id"], case["bo_key"])
        assert service.wait_result("closed") == "Bo"
        wait_until(lambda: len(service.results("action")) >= len(case["after_bo"]), 10, "the button")

    # A sentinel clicked after the page listens: each payload before it was the only one.
    allow_step(service, 1)
    sentinel = by_summary(notifications.wait_notify(3), "Sentinel")
    notifications.invoke_action(sentinel["id"], "default")
    wait_until(lambda: len(service.results("action")) >= len(case["after_bo"]) + 1, 10, "the sentinel's tap")
    actions = service.results("action")
    assert actions[:-1] == case["after_bo"]
    assert actions[-1] == {"actionId": "tap", "inputValue": None,
                           "notification": {"title": "Sentinel", "body": "last"}}
    assert app.running


# Only the web's API, as a web chat written for browsers uses it.
WEB_ONLY = "<!doctype html><title>web</title><script>" + STEP_SCRIPT + """
const shown = (n) => new Promise((resolve) => { n.onshow = resolve; });
(async () => {
  const asked = await Notification.requestPermission();
  const first = new Notification('Cy', {body: 'one new message', tag: 'conv-9', silent: true});
  await shown(first);
  const second = new Notification('Cy', {body: 'two new messages', tag: 'conv-9', data: {room: 9}});
  second.onclick = (event) => {
    window.focus();
    second.close();
    report('clicked', {room: second.data.room, type: event.type, tag: second.tag});
  };
  await shown(second);
  const read = new Notification('Dee', {body: 'read elsewhere'});
  await shown(read);
  read.close();
  report('ready', {asked, permission: Notification.permission,
                   constructor: second.constructor === Notification});
})();
</script>"""


def test_a_page_using_only_the_web_api_keeps_its_events_close_and_tags(velmora, service, notifications):
    service.page("/", WEB_ONLY)
    app = velmora.launch()
    app.wait_window()
    assert service.wait_result("ready", timeout=30) == {
        "asked": "granted", "permission": "granted", "constructor": True}
    cy = [c for c in notifications.wait_notify(3) if c["summary"] == "Cy"]
    assert [c["body"] for c in cy] == ["one new message", "two new messages"]
    assert cy[1]["replaces_id"] == cy[0]["id"]
    assert all(buttons(c) == [] and "sound-name" not in c["hints"] for c in cy)
    dee = by_summary(notifications.calls(), "Dee")
    wait_until(lambda: dee["id"] in [c["id"] for c in notifications.calls("CloseNotification")], 10,
               "the page's close() to reach the server")

    close_to_tray(app)
    notifications.invoke_action(cy[1]["id"], "default")
    assert service.wait_result("clicked") == {"room": 9, "type": "click", "tag": "conv-9"}
    wait_in_front(app)
    wait_until(lambda: cy[1]["id"] in [c["id"] for c in notifications.calls("CloseNotification")], 10,
               "the clicked one to be closed by the page")
    assert app.running
