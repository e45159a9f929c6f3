"""The GTK notifier on its own, against the recording notification server: what it sends,
how it reports clicks, actions and closes, and how it copes with a missing or restarted
server. Driven through tests/gtk/notifier_probe.cpp."""

import json
import os
import queue
import subprocess
import threading

import pytest

from harness import stop_process, wait_until
from harness.notify_server import ALSO_NAME, NAME, OTHER_PATH, PATH

PROBE = os.path.join(os.path.dirname(os.environ.get("VELMORA_BIN", "build/velmora")),
                     "velmora_notifier_probe")


class ProbeProcess:
    def __init__(self, env):
        self.proc = subprocess.Popen([PROBE], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     env=env, text=True, bufsize=1, start_new_session=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(json.loads(line))

    def next(self, timeout=10):
        try:
            return self.lines.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError(f"the probe printed nothing within {timeout}s") from None

    def post(self, title, **fields):
        self.proc.stdin.write(json.dumps({"title": title, **fields}) + "\n")
        self.proc.stdin.flush()
        assert self.next() == {"posted": title}

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.write("\n")
            self.proc.stdin.flush()
            try:
                return self.proc.wait(10)
            except subprocess.TimeoutExpired:
                pass
        return stop_process(self.proc)


@pytest.fixture
def probe(session_bus, home):
    if not os.access(PROBE, os.X_OK):
        pytest.fail(f"no notifier probe at {PROBE}; build the tree first")
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), **session_bus.env, **home.env()}
    p = ProbeProcess(env)
    yield p
    assert p.close() == 0


def notify_calls(notifications, count):
    return notifications.wait_notify(count)[-count:]


def test_sends_identity_sound_and_actions_and_a_default_action_on_every_one(probe, notifications):
    probe.post("plain", body="b")
    probe.post("waiting", wait=True, sound="message-new-instant", actions=[["a", "A"], ["b", "B"]])
    plain, waiting = notify_calls(notifications, 2)
    assert (plain["summary"], plain["body"], plain["app_name"]) == ("plain", "b", "Velmora")
    assert plain["hints"] == {"desktop-entry": "com.velmora.desktop"}
    # The body click is offered even when nobody waits, so the server shows it as clickable.
    assert plain["actions"] == ["default", "Open"]
    assert plain["expire_timeout"] == -1
    assert waiting["hints"] == {"desktop-entry": "com.velmora.desktop", "sound-name": "message-new-instant"}
    assert waiting["action_pairs"][0][0] == "default"
    assert waiting["action_pairs"][1:] == [["a", "A"], ["b", "B"]]


@pytest.mark.parametrize("key, expected", [
    ("default", {"kind": "clicked", "action": ""}),
    ("b", {"kind": "action", "action": "b"}),
])
def test_reports_one_answer_per_notification_and_closes_it(probe, notifications, key, expected):
    probe.post("asked", wait=True, actions=[["a", "A"], ["b", "B"]])
    probe.post("later", wait=True)
    asked, later = notify_calls(notifications, 2)
    notifications.invoke_action(asked["id"], key)
    assert probe.next() == {"response": "asked", **expected}
    # The close is sent with the answer, asynchronously: wait for the server to record it.
    wait_until(lambda: notifications.calls("CloseNotification"), 10, "the notification to be closed")
    assert [c["id"] for c in notifications.calls("CloseNotification")] == [asked["id"]]
    # A second answer for the same notification is ignored: the next line is the later one's.
    notifications.invoke_action(asked["id"], "a")
    notifications.invoke_action(later["id"], "default")
    assert probe.next() == {"response": "later", "kind": "clicked", "action": ""}


def test_reports_a_close_and_nothing_for_notifications_nobody_waits_for(probe, notifications):
    probe.post("fire and forget")
    probe.post("dismissed", wait=True)
    forgotten, dismissed = notify_calls(notifications, 2)
    notifications.invoke_action(forgotten["id"], "default")
    notifications.close(dismissed["id"])
    assert probe.next() == {"response": "dismissed", "kind": "closed", "action": ""}
    assert notifications.calls("CloseNotification") == []


def test_copes_with_a_missing_server_and_reaches_a_restarted_one(probe, notifications):
    probe.post("before", wait=True)
    before = notify_calls(notifications, 1)[0]
    notifications.stop()
    # The server took its notifications with it.
    assert probe.next() == {"response": "before", "kind": "closed", "action": ""}
    probe.post("lost")
    notifications.start(first_id=before["id"])
    probe.post("after", wait=True)
    after = notify_calls(notifications, 1)[0]
    assert after["summary"] == "after"
    assert [c["summary"] for c in notifications.calls()] == ["before", "after"]
    # The new server hands out the old id again; the click belongs to the new notification.
    assert after["id"] == before["id"]
    notifications.invoke_action(after["id"], "default")
    assert probe.next() == {"response": "after", "kind": "clicked", "action": ""}


def test_a_click_carries_the_activation_token_the_server_sent_for_that_notification(probe, notifications):
    for title in ("first", "second", "third"):
        probe.post(title, wait=True, actions=[["a", "A"]])
    first, second, third = notify_calls(notifications, 3)
    # A token for another notification, or for one that was then dismissed, goes nowhere.
    notifications.send_activation_token(third["id"], "token-for-third")
    notifications.close(third["id"])
    assert probe.next() == {"response": "third", "kind": "closed", "action": ""}
    notifications.send_activation_token(second["id"], "token-for-second")
    notifications.invoke_action(first["id"], "default", token="token-for-first")
    assert probe.next() == {"response": "first", "kind": "clicked", "action": "",
                            "token": "token-for-first"}
    notifications.invoke_action(second["id"], "a")
    assert probe.next() == {"response": "second", "kind": "action", "action": "a",
                            "token": "token-for-second"}


def test_past_a_burst_each_replaces_the_last_shown_and_its_click_goes_to_the_newest(probe,
                                                                                  notifications):
    for n in range(1, 16):
        probe.post(f"m{n}", body=f"<{n}>", wait=True)
    wait_until(lambda: notifications.calls() and notifications.calls()[-1]["summary"] == "m15", 10,
               "the newest to reach the server")
    calls = notifications.calls()
    # Ten new ones, then replacements of the tenth only, the newest last.
    assert [c["replaces_id"] for c in calls[:10]] == [0] * 10
    tenth = calls[9]["id"]
    assert len({c["id"] for c in calls}) == 10
    assert all(c["replaces_id"] == tenth and c["id"] == tenth for c in calls[10:])
    # The double renders no markup: the text goes as written.
    assert calls[-1]["body"] == "<15>"
    # A click on the replaced notification answers the newest text's sender only.
    notifications.invoke_action(tenth, "default")
    assert probe.next() == {"response": "m15", "kind": "clicked", "action": ""}
    notifications.invoke_action(calls[0]["id"], "default")
    assert probe.next() == {"response": "m1", "kind": "clicked", "action": ""}


def test_only_notify_calls_to_the_notification_server_are_taken_for_the_engines(
        probe, notifications, session_bus):
    notifications.restart(capabilities=("actions", "body", "body-markup"))
    # The notifier's own first notification: the filter is on the connection by then.
    probe.post("warm-up")
    notify_calls(notifications, 1)
    owner = str(session_bus.connection().get_name_owner(NAME))
    addressed = {
        "by name": (NAME, PATH),
        "by owner": (owner, PATH),  # as a proxy sends, once it knows the owner
        "another name": (ALSO_NAME, PATH),
        "another path": (NAME, OTHER_PATH),
    }
    for title, (destination, path) in addressed.items():
        probe.proc.stdin.write(json.dumps({"engine": {
            "destination": destination, "path": path, "title": title, "body": "1 < 2"}}) + "\n")
    probe.proc.stdin.flush()
    ids = {}
    while len(ids) < len(addressed):
        line = probe.next()
        ids[line["engine_reply"]] = line["id"]
    calls = {c["summary"]: c for c in notifications.calls()}
    for title, (destination, path) in addressed.items():
        assert (calls[title]["destination"], calls[title]["path"]) == (destination, path)
    ours = {"by name", "by owner"}
    for title, call in calls.items():
        if title in ours:
            assert (call["app_name"], call["body"], call["actions"]) == (
                "Velmora", "1 &lt; 2", ["default", "Open"]), title
        elif title != "warm-up":
            assert (call["app_name"], call["body"], call["actions"]) == ("engine", "1 < 2", []), title
    # Clicks on the others are not the engine's: the next line is the click on one of its own.
    for title in ("another name", "another path", "by owner", "by name"):
        notifications.invoke_action(ids[title], "default", token=f"token for {title}")
    assert probe.next() == {"engine_click": "token for by owner"}
    assert probe.next() == {"engine_click": "token for by name"}
