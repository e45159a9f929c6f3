"""Notifications on the servers people run, from Debian: dunst on the X11 lane, mako on
the Wayland lane. What they hold is what the user reads: it must be what the page sent."""

import glob
import os
import shutil

import pytest

from harness import wait_until
from harness.real_notifier import RealNotifier, rendered
from test_notifications import BURST, chat_page, close_to_tray, page
from test_page_notification_options import BO_OPTIONS, TAP_ANA, chat
from test_web_notifications import PAGE_NOTIFICATION, serve_chat, wait_in_front

# Chat text that markup would mangle, and plain text.
TEXTS = [
    ["a < b", "if a < b && c > d then we ship"],
    ["<b>not bold</b>", "<b>not bold</b> &amp; <a href='https://evil.example/'>link</a>"],
    ["Plain", "nothing special here"],
]


@pytest.fixture
def real_notifier(display, session_bus, home, sandbox):
    # Installed as a package would be, before the server starts (dunst reads themes once).
    install_icon(sandbox, home)
    notifier = RealNotifier(display, session_bus, home, home.root).start()
    yield notifier
    notifier.stop()


def install_icon(sandbox, home):
    """Puts the build's theme icons where a package puts them (here, the test's data home)."""
    built = os.path.join(os.path.dirname(sandbox.velmora_bin), "data", "hicolor")
    icons = glob.glob(os.path.join(built, "*", "apps", "com.velmora.desktop.png"))
    assert icons, f"no theme icons built under {built}"
    for icon in icons:
        size = os.path.basename(os.path.dirname(os.path.dirname(icon)))
        target = os.path.join(home.data, "icons", "hicolor", size, "apps")
        os.makedirs(target, exist_ok=True)
        shutil.copy(icon, target)
    # dunst reads a theme only where the directory holds its index, as /usr/share's does.
    shutil.copy("/usr/share/icons/hicolor/index.theme", os.path.join(home.data, "icons", "hicolor"))


def test_the_text_on_the_server_is_what_the_page_sent_with_the_apps_icon(
        velmora, service, real_notifier):
    assert "body-markup" in real_notifier.capabilities()
    service.page("/", chat_page(TEXTS))
    velmora.launch()
    service.wait_result("sent", timeout=30)
    real_notifier.wait_call_with("nothing special here")
    shown = real_notifier.notifications()
    assert len(shown) == len(TEXTS), shown
    for (title, body), held in zip(TEXTS, shown):
        assert held["app_name"] == "Velmora"
        if real_notifier.kind == "dunst":
            # The whole text dunst draws: its title line, then the body.
            assert rendered(held["message"]) == f"{title}\n{body}"
            assert held["icon_path"].endswith("/apps/com.velmora.desktop.png"), held
        else:
            assert held["summary"] == title
            assert rendered(held["body"]) == body
            assert held["app_icon"] == "com.velmora.desktop"


def test_a_click_on_the_server_brings_the_window_forward(velmora, service, real_notifier):
    service.page("/", page("new Notification('Click me', {body: 'hello'});"))
    app = velmora.launch()
    app.wait_window()
    real_notifier.wait_shown(1, timeout=30)
    close_to_tray(app)
    real_notifier.click_newest()
    wait_until(lambda: app.is_viewable(), 10, "the window shown again")


def test_a_click_on_a_service_workers_notification_opens_its_conversation(
        velmora, service, real_notifier):
    serve_chat(service)
    app = velmora.launch()
    app.wait_window()
    service.wait_result("shown", timeout=30)
    real_notifier.wait_shown(1)
    held = real_notifier.notifications() if real_notifier.kind == "mako" else None
    if held is not None:
        # What the user reads: the program's name, and the chat text as written.
        assert held[-1]["app_name"] == "Velmora"
        assert rendered(held[-1]["body"]) == "lunch at 1 < 2? & bring <b>cake</b>"
    close_to_tray(app)
    real_notifier.click_newest()
    assert service.wait_result("open") == {"open": 42, "tag": "conv-42", "action": ""}
    wait_in_front(app)


def test_a_click_on_a_pages_notification_reaches_its_listener(velmora, service, real_notifier):
    service.page("/", PAGE_NOTIFICATION)
    app = velmora.launch()
    app.wait_window()
    service.wait_result("shown", timeout=30)
    real_notifier.wait_shown(1)
    close_to_tray(app)
    real_notifier.click_newest()
    assert service.wait_result("clicked") == {"conversation": 7, "type": "click"}
    wait_in_front(app)


def test_the_click_and_the_button_press_on_the_server_reach_the_pages_listener_as_tap(
        velmora, service, real_notifier):
    # The page registers an action type, listens for "actionPerformed" and makes two
    # notifications with `new Notification`.
    service.page("/", chat(True))
    app = velmora.launch()
    app.wait_window()
    service.wait_result("ready", timeout=30)
    real_notifier.wait_shown(2)
    close_to_tray(app)
    real_notifier.click_newest()
    wait_until(lambda: len(service.results("action")) == 1, 10, "the first tap")
    # Taken down once answered; the other one is now the newest.
    wait_until(lambda: real_notifier.count_shown() == 1, 10, "the answered one to go")
    real_notifier.press_on_newest()
    wait_until(lambda: len(service.results("action")) == 2, 10, "the second tap")
    taps = sorted(service.results("action"), key=lambda t: t["notification"]["id"])
    assert [t["actionId"] for t in taps] == ["tap", "tap"]
    assert taps[0] == TAP_ANA
    assert taps[1]["notification"] == {"title": "Bo", **BO_OPTIONS}
    wait_in_front(app)
    assert app.running


def test_a_burst_of_fifty_reaches_the_server_as_a_few_with_the_newest_last(
        velmora, service, real_notifier):
    service.page("/", BURST)
    velmora.launch()
    assert service.wait_result("answered", timeout=30) == [None] * 50
    real_notifier.wait_call_with("Message 50")
    shown = real_notifier.notifications()
    assert 1 <= len(shown) <= 10, shown
    assert shown[-1]["summary"] == "Message 50"
    assert all(n["summary"] != "Message 49" for n in shown[:-1])
