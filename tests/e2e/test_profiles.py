"""Profiles: several accounts side by side. `velmora --profile NAME` runs its own instance
with its own files, socket, tray item, start at login and desktop entry; a name that is no
profile name starts nothing."""

import configparser
import os
import shlex
import signal
import subprocess
from http.cookies import SimpleCookie

import pytest

from harness import wait_until

DEFAULT_ID = "com.velmora.desktop"
WORK_ID = "com.velmora.desktop.profile_work"
WORK_NAME = "Velmora (profile work)"

# The chat page of the stand-in service: as it loads, it asks the service who is signed in,
# which the service reads from the session cookie (one the page itself cannot read).
WHO = """<!doctype html><title>chat</title><script>
addEventListener('load', async () => {
  await fetch('/api/me', {cache: 'no-store'});
  fetch('/__result/asked', {method: 'POST', body: '{}'});
});
</script>"""


def signs_in(user):
    """The service's answer that signs `user` in, as a real sign-in sets its session."""
    return {"Set-Cookie": f"session={user}; Secure; HttpOnly; Path=/; Max-Age=86400; SameSite=Lax"}


def serve_chat(service, user=None):
    service.page("/", WHO, headers=signs_in(user) if user else None)
    service.page("/api/me", "{}", content_type="application/json")


def signed_in_as(service):
    """The user whose session came with the page's question, or None."""
    service.wait_result("asked", timeout=30)
    asked = service.requests(host="app.velmora.chat", path="/api/me")[-1]
    header = next((v for k, v in asked.headers.items() if k.lower() == "cookie"), "")
    session = SimpleCookie(header).get("session")
    return session.value if session else None


def files_under(*roots):
    found = set()
    for root in roots:
        for base, dirs, files in os.walk(root):
            # The harness names the compositor's socket in the runtime directory at launch.
            found.update(os.path.join(base, name) for name in dirs + files
                         if not name.startswith("wayland-"))
    return found


def launch(velmora, profile=None, args=()):
    argv = list(args) + (["--profile", profile] if profile else [])
    return velmora.launch(args=argv, wm_class=DEFAULT_ID if profile is None
                          else f"{DEFAULT_ID}.profile_{profile}")


def item_of(tray, app):
    """The tray item registered by `app`'s process."""
    return wait_until(
        lambda: next((i for i in tray.items()
                      if i.service.startswith(f"org.kde.StatusNotifierItem-{app.pid}-")), None),
        15, f"the tray item of pid {app.pid}")


def hide(app):
    app.close()
    wait_until(lambda: not app.is_viewable(), 10, "the window to be hidden")


def desktop_entry(path):
    parser = configparser.RawConfigParser(interpolation=None)
    parser.optionxform = str
    with open(path, encoding="utf-8") as f:
        parser.read_file(f)
    return parser["Desktop Entry"]


@pytest.mark.parametrize("args", [
    ["--profile", "a b"],
    ["--profile", "../escape"],
    ["--profile=" + "x" * 33],
    ["--profile="],
    ["--profile", "caf\u00e9"],
    ["--hidden", "--profile"],
    ["--profile", "work", "--profile", "home"],
], ids=["space", "slash", "too-long", "empty", "non-ascii", "no-name", "two-names"])
def test_a_bad_profile_name_exits_2_and_leaves_no_file(velmora, home, args):
    before = files_under(home.home, home.runtime)
    app = velmora.launch(args=args, wm_class=None)
    assert app.wait_exit(15) == 2
    out = app.output()
    assert "profile name" in out or "more than one profile" in out, out
    assert files_under(home.home, home.runtime) == before


def test_two_profiles_run_side_by_side_and_a_launch_reaches_its_own(velmora, service, tray, home):
    default = launch(velmora)
    service.wait_result("load", timeout=30)
    work = launch(velmora, "work")
    service.wait_result("load", timeout=30)
    default.wait_window()
    work.wait_window()
    if hasattr(work, "app_id"):  # Wayland: docks match the window to its entry by app id
        assert work.app_id() == WORK_ID and default.app_id() == DEFAULT_ID
    assert work.title() == WORK_NAME and default.title() == "Velmora"

    # Two tray items, each naming its profile in its hover text and its menu, under ids of
    # their own (hosts keep a user's choices for an item, such as hiding it, by its id).
    default_item, work_item = item_of(tray, default), item_of(tray, work)
    assert len(tray.items()) == 2
    assert default_item.props()["Id"] == "tray"
    assert work_item.props()["Id"] == "tray_profile_work"
    assert work_item.props()["ToolTip"][2] == WORK_NAME
    assert default_item.props()["ToolTip"][2] == "Velmora"
    assert work_item.menu().find(f"Open {WORK_NAME}")
    assert default_item.menu().find("Open Velmora")

    # Each profile's first start turned its own start at login on, and no other.
    wait_until(lambda: os.path.exists(os.path.join(home.autostart, WORK_ID + ".desktop")), 10,
               "the work profile's login entry")
    wait_until(lambda: os.path.exists(os.path.join(home.autostart, DEFAULT_ID + ".desktop")), 10,
               "the default profile's login entry")
    work_login = desktop_entry(os.path.join(home.autostart, WORK_ID + ".desktop"))
    assert shlex.split(work_login["Exec"])[1:] == ["--hidden", "--profile", "work"]
    assert work_login["Name"] == WORK_NAME
    default_login = desktop_entry(os.path.join(home.autostart, DEFAULT_ID + ".desktop"))
    assert shlex.split(default_login["Exec"])[1:] == ["--hidden"]
    assert os.path.exists(os.path.join(home.data, WORK_ID, ".launched"))
    assert os.path.exists(os.path.join(home.data, DEFAULT_ID, ".launched"))

    # Its own application entry, the one its window is grouped under.
    entry_path = os.path.join(home.data, "applications", WORK_ID + ".desktop")
    wait_until(lambda: os.path.exists(entry_path), 10, "the work profile's application entry")
    entry = desktop_entry(entry_path)
    assert shlex.split(entry["Exec"])[1:] == ["--profile", "work"]
    assert entry["StartupWMClass"] == WORK_ID and entry["Name"] == WORK_NAME
    check = subprocess.run(["desktop-file-validate", entry_path], capture_output=True, text=True)
    assert check.returncode == 0 and not check.stdout.strip(), check.stdout + check.stderr
    assert not os.path.exists(os.path.join(home.data, "applications", DEFAULT_ID + ".desktop"))

    # A launch of each profile hands over to that profile's instance only.
    hide(work)
    hide(default)
    assert launch(velmora, "work").wait_exit(30) == 0
    wait_until(work.is_viewable, 15, "the work window to come forward")
    assert not default.is_viewable()
    hide(work)
    assert launch(velmora, args=["--hidden"]).wait_exit(30) == 0
    wait_until(default.is_viewable, 15, "the default window to come forward")
    assert not work.is_viewable()

    # Its tray item turns its own start at login off and leaves the other's alone.
    work_item.menu().click("Start at login")
    wait_until(lambda: not os.path.exists(os.path.join(home.autostart, WORK_ID + ".desktop")),
               10, "the work profile's login entry to go")
    assert os.path.exists(os.path.join(home.autostart, DEFAULT_ID + ".desktop"))


def test_each_profile_stays_signed_in_as_its_own_user_after_a_restart(velmora, service, tray):
    # Alice signs in on the work profile, then Bob on the default one.
    serve_chat(service, "alice")
    work = launch(velmora, "work")
    assert signed_in_as(service) == "alice"
    serve_chat(service, "bob")
    default = launch(velmora)
    assert signed_in_as(service) == "bob"

    # Both end as a session ends, then come back with a service that signs nobody in.
    for app in (work, default):
        app.proc.send_signal(signal.SIGTERM)
        assert app.wait_exit(15) == 0
    serve_chat(service)
    work = launch(velmora, "work")
    assert signed_in_as(service) == "alice"
    default = launch(velmora)
    assert signed_in_as(service) == "bob"
    # And a profile never seen before is signed out.
    launch(velmora, "new")
    assert signed_in_as(service) is None


NOTIFY = """<!doctype html><title>chat</title><script>
addEventListener('load', () => {
  new Notification('Message', {body: 'hello'});
  fetch('/__result/notified', {method: 'POST', body: '{}'});
});
</script>"""


def test_a_notification_click_raises_the_window_of_the_profile_that_raised_it(
        velmora, service, notifications):
    service.page("/", NOTIFY)
    default = launch(velmora)
    [first] = notifications.wait_notify(1, timeout=30)
    work = launch(velmora, "work")
    calls = notifications.wait_notify(2, timeout=30)
    by_app = {c["app_name"]: c for c in calls}
    assert set(by_app) == {"Velmora", WORK_NAME}, calls
    assert by_app[WORK_NAME]["hints"].get("desktop-entry") == WORK_ID
    assert by_app["Velmora"]["hints"].get("desktop-entry") == DEFAULT_ID
    default.wait_window()
    work.wait_window()
    hide(default)
    hide(work)

    notifications.invoke_action(by_app[WORK_NAME]["id"], "default")
    wait_until(work.is_viewable, 15, "the work window to come forward")
    assert not default.is_viewable()
    hide(work)
    notifications.invoke_action(by_app["Velmora"]["id"], "default")
    wait_until(default.is_viewable, 15, "the default window to come forward")
    assert not work.is_viewable()


# The chat page asks the service for the signed-in user's unread count and shows it.
UNREAD = """<!doctype html><title>chat</title><script>
addEventListener('load', async () => {
  const {unread} = await (await fetch('/api/unread', {cache: 'no-store'})).json();
  await navigator.setAppBadge(unread);
  fetch('/__result/badge', {method: 'POST', body: '{}'});
});
</script>"""


def test_each_profile_puts_its_unread_count_on_its_own_entry(velmora, service, tray, dock):
    # Each profile's user has a count of their own: the service answers 7 for the first, 2
    # for the second.
    service.page("/", UNREAD)
    service.page("/api/unread", '{"unread": 7}', content_type="application/json")
    work = launch(velmora, "work")
    service.wait_result("badge", timeout=30)
    service.page("/api/unread", '{"unread": 2}', content_type="application/json")
    default = launch(velmora)
    service.wait_result("badge", timeout=30)

    work_uri = f"application://{WORK_ID}.desktop"
    default_uri = f"application://{DEFAULT_ID}.desktop"
    dock.wait_update(lambda p: p.get("count") == 7, work_uri, what="7 on the work entry")
    dock.wait_update(lambda p: p.get("count") == 2, default_uri, what="2 on the default entry")
    assert all(u["properties"].get("count") != 2 for u in dock.updates(work_uri))
    assert all(u["properties"].get("count") != 7 for u in dock.updates(default_uri))
    tooltip = item_of(tray, work).props()["ToolTip"][2]
    assert tooltip.startswith(WORK_NAME) and "7 unread" in tooltip, tooltip
    assert default.running and work.running


def test_a_hidden_start_follows_the_window_state_of_its_own_profile(velmora, service, tray, home):
    # The work profile ends closed to the tray; the default profile has no state yet.
    work = launch(velmora, "work")
    service.wait_result("load", timeout=30)
    work.wait_window()
    hide(work)
    item_of(tray, work).menu().click("Quit")
    assert work.wait_exit(15) == 0
    assert os.path.exists(os.path.join(home.data, WORK_ID, ".window-state.json"))
    assert not os.path.exists(os.path.join(home.data, DEFAULT_ID, ".window-state.json"))

    # Started at login, the work profile stays in the tray; the default one shows its window.
    work = launch(velmora, "work", args=["--hidden"])
    service.wait_result("load", timeout=30)
    item_of(tray, work)
    default = launch(velmora, args=["--hidden"])
    service.wait_result("load", timeout=30)
    default.wait_window()
    wait_until(default.is_viewable, 10, "the default profile's window")
    assert not work.find_windows() and work.running
