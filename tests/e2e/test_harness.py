"""The harness's own check, run against the bare WebKitGTK window."""

import dbus
import pytest

from harness import HERE, PYTHON, wait_until

START_URL = "https://app.velmora.chat/"


def test_floor_loads_start_page_over_https_and_shows_window(velmora, floor, service):
    app = velmora.launch(args=[START_URL], binary=floor, wm_class=None)

    beacon = service.wait_result("load", timeout=30)
    assert beacon["href"] == START_URL
    assert beacon["host"] == "app.velmora.chat"
    assert service.was_requested("/", host="app.velmora.chat", scheme="https")
    assert not service.requests(host="elsewhere.test")

    wid = app.wait_window(timeout=20)
    assert wid
    app.wait_geometry(lambda g: g[2] > 0 and g[3] > 0)
    assert app.is_viewable()
    assert not app.is_minimized()


@pytest.mark.x11_only("checks the X11 driver's move and minimise, which a Wayland client "
                      "has no counterpart of")
def test_window_controls_reach_the_window_manager(velmora, floor, service):
    app = velmora.launch(args=[START_URL], binary=floor, wm_class=None)
    app.wait_window()
    service.wait_result("load", timeout=30)

    app.resize(640, 480)
    x, y, w, h = app.wait_geometry(lambda g: g[2:] == (640, 480))
    app.move(100, 120)
    app.wait_geometry(lambda g: g[2:] == (640, 480) and (g[0], g[1]) != (x, y))

    app.minimize()
    wait_until(app.is_minimized, 10, "the window to be minimized")
    assert not app.is_viewable()

    app.activate()
    wait_until(lambda: app.is_viewable() and app.is_active(), 10, "the window to come back")

    app.close()
    assert app.wait_exit(15) == 0


def test_scenario_pages_and_results(velmora, floor, service):
    service.page("/", """<!doctype html><title>scenario</title><script>
        fetch('/__result/probe', {method: 'POST', body: JSON.stringify(
            {secure: window.isSecureContext, n: 41 + 1})});
        </script>""", host="app.velmora.chat")
    app = velmora.launch(args=[START_URL], binary=floor, wm_class=None)
    assert service.wait_result("probe", timeout=30) == {"secure": True, "n": 42}
    assert service.results("load") == []  # the scenario page replaced the default one
    app.kill()


def test_notification_double_records_and_signals(notifications, session_bus):
    conn = session_bus.connection()
    server = dbus.Interface(conn.get_object("org.freedesktop.Notifications",
                                            "/org/freedesktop/Notifications"),
                            "org.freedesktop.Notifications")
    assert set(server.GetCapabilities()) == {"actions", "body", "sound"}
    assert len(server.GetServerInformation()) == 4

    hints = {"sound-name": dbus.String("message-new-instant", variant_level=1),
             "desktop-entry": dbus.String("com.velmora.desktop", variant_level=1)}
    first = server.Notify("Velmora", 0, "", "Hello", "Body", ["default", "Open"], hints, -1)
    second = server.Notify("Velmora", 0, "", "Again", "", [], {}, 5000)
    assert second > first
    replaced = server.Notify("Velmora", first, "", "Hello 2", "", [], {}, -1)
    assert replaced == first

    calls = notifications.wait_notify(3)
    assert calls[0]["summary"] == "Hello" and calls[0]["body"] == "Body"
    assert calls[0]["action_pairs"] == [["default", "Open"]]
    assert calls[0]["hints"] == {"sound-name": "message-new-instant",
                                 "desktop-entry": "com.velmora.desktop"}
    assert calls[1]["expire_timeout"] == 5000
    assert calls[2]["replaces_id"] == first

    # Signals reach a listener on the bus.
    from dbus.mainloop.glib import DBusGMainLoop
    from gi.repository import GLib
    loop = GLib.MainLoop()
    listener = dbus.bus.BusConnection(session_bus.address, mainloop=DBusGMainLoop())
    seen = []

    def on_signal(*args, **kw):
        seen.append((kw["member"], [int(a) if not isinstance(a, str) else str(a) for a in args]))
        if len(seen) == 2:
            loop.quit()

    listener.add_signal_receiver(on_signal, dbus_interface="org.freedesktop.Notifications",
                                 member_keyword="member")
    notifications.invoke_action(first, "default")
    notifications.close(first, 2)
    GLib.timeout_add_seconds(10, loop.quit)
    loop.run()
    listener.close()
    assert seen == [("ActionInvoked", [first, "default"]), ("NotificationClosed", [first, 2])]


def test_notification_double_restarts_and_keeps_history(notifications, session_bus):
    notify = lambda: dbus.Interface(session_bus.connection().get_object(
        "org.freedesktop.Notifications", "/org/freedesktop/Notifications"),
        "org.freedesktop.Notifications").Notify("a", 0, "", "s", "", [], {}, -1)
    notify()
    notifications.stop()
    assert not session_bus.has_owner("org.freedesktop.Notifications")
    with pytest.raises(dbus.exceptions.DBusException):
        notify()
    notifications.start(capabilities=["body"])
    notify()
    assert [c["id"] for c in notifications.calls()] == [1, 1]


def test_watcher_double_tracks_items(tray, session_bus):
    conn = session_bus.connection()
    watcher = dbus.Interface(conn.get_object("org.kde.StatusNotifierWatcher",
                                             "/StatusNotifierWatcher"),
                             "org.kde.StatusNotifierWatcher")
    props = dbus.Interface(conn.get_object("org.kde.StatusNotifierWatcher",
                                           "/StatusNotifierWatcher"),
                           "org.freedesktop.DBus.Properties")
    assert props.Get("org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered")
    assert props.Get("org.kde.StatusNotifierWatcher", "ProtocolVersion") == 0

    # An item registered by object path belongs to the caller; it goes with it.
    item_conn = dbus.bus.BusConnection(session_bus.address)
    dbus.Interface(item_conn.get_object("org.kde.StatusNotifierWatcher",
                                        "/StatusNotifierWatcher"),
                   "org.kde.StatusNotifierWatcher").RegisterStatusNotifierItem("/tray/item")
    assert tray.registered() == [f"{item_conn.get_unique_name()}/tray/item"]
    item_conn.close()
    tray.wait_no_items()
    del watcher


@pytest.mark.parametrize("opener", [["/usr/bin/gio", "open"], ["/usr/bin/xdg-open"]])
def test_link_recorder_is_the_default_handler(velmora, links, opened_links, opener):
    urls = ["https://elsewhere.test/a?b=c", "http://elsewhere.test/", "mailto:someone@elsewhere.test"]
    for url in urls:
        tool = velmora.launch(args=[*opener[1:], url], binary=opener[0], wm_class=None)
        assert tool.wait_exit(15) == 0, tool.output()
    assert links.wait_opened(len(urls)) == urls
    assert opened_links() == urls
    assert links.fallbacks() == []


def test_link_recorder_missing_and_failing(velmora, links):
    links.set_mode("missing")
    gio = velmora.launch(args=["open", "https://elsewhere.test/m"], binary="/usr/bin/gio",
                         wm_class=None)
    assert gio.wait_exit(15) != 0  # no handler, and no system browser behind it
    xdg = velmora.launch(args=["https://elsewhere.test/x"], binary="/usr/bin/xdg-open",
                         wm_class=None)
    assert xdg.wait_exit(15) != 0
    assert links.attempts() == []

    links.set_mode("failing")
    gio = velmora.launch(args=["open", "https://elsewhere.test/f"], binary="/usr/bin/gio",
                         wm_class=None)
    assert gio.wait_exit(15) != 0

    links.set_mode("exit-nonzero")
    gio = velmora.launch(args=["open", "https://elsewhere.test/n"], binary="/usr/bin/gio",
                         wm_class=None)
    gio.wait_exit(15)
    wait_until(lambda: links.attempts() == ["https://elsewhere.test/n"], 10, "the attempt")
    assert links.opened() == []


def test_teardown_finds_processes_left_behind(velmora):
    parent = velmora.launch(args=["-c", "setsid sleep 600 & exit 0"], binary="/bin/sh",
                            wm_class=None)
    assert parent.wait_exit(10) == 0
    left = velmora.teardown(timeout=1)
    assert len(left) == 1 and "sleep 600" in left[0]
    assert velmora.teardown(timeout=1) == []  # and it killed them


def test_tray_clients_read_and_drive_an_item(velmora, tray):
    fake = velmora.launch(args=[f"{HERE}/fake_tray_item.py"], binary=PYTHON, wm_class=None)
    item = tray.wait_item()
    props = item.props()
    assert props["Id"] == "fake" and props["Status"] == "Active"
    assert props["ItemIsMenu"] is False
    assert props["ToolTip"][2] == "Fake tip"
    assert props["IconPixmap"] == [[1, 1, b"\xff\x00\x00\xff"]]

    item.activate(5, 6)
    menu = item.menu()
    assert [(i["label"], i["type"]) for i in menu.items()] == [
        ("Show", "standard"), ("", "separator"), ("Start at login", "standard")]
    assert menu.find("Start at login")["toggle-state"] == 1
    menu.click("Show")
    wait_until(lambda: "Event 1 clicked" in fake.output(), 10, "the click")
    assert "Activate 5 6" in fake.output()

    fake.kill()
    tray.wait_no_items()


def test_portal_double_answers_as_the_desktop_portal(desktop_portal, session_bus):
    from harness.portal_server import APPEARANCE, NAME, PATH, SETTINGS_IFACE

    def settings():
        return dbus.Interface(session_bus.connection().get_object(NAME, PATH), SETTINGS_IFACE)

    def error_name(call, *args):
        with pytest.raises(dbus.exceptions.DBusException) as raised:
            call(*args)
        return raised.value.get_dbus_name()

    desktop_portal.start("--color-scheme", "1")
    # ReadOne gives the value in one variant, the older Read in two.
    one = settings().ReadOne(APPEARANCE, "color-scheme")
    assert (int(one), one.variant_level) == (1, 1)
    wrapped = settings().Read(APPEARANCE, "color-scheme")
    assert (int(wrapped), wrapped.variant_level) == (1, 2)
    assert error_name(settings().ReadOne, APPEARANCE, "nothing") == \
        "org.freedesktop.portal.Error.NotFound"

    from dbus.mainloop.glib import DBusGMainLoop
    from gi.repository import GLib
    loop = GLib.MainLoop()
    listener = dbus.bus.BusConnection(session_bus.address, mainloop=DBusGMainLoop())
    seen = []

    def on_changed(namespace, key, value):
        seen.append((str(namespace), str(key), int(value)))
        loop.quit()

    listener.add_signal_receiver(on_changed, "SettingChanged", SETTINGS_IFACE, NAME, PATH)
    desktop_portal.set_color_scheme(2)
    GLib.timeout_add_seconds(10, loop.quit)
    loop.run()
    listener.close()
    assert seen == [(APPEARANCE, "color-scheme", 2)]
    assert int(settings().ReadOne(APPEARANCE, "color-scheme")) == 2

    # An older portal: Read only.
    desktop_portal.restart("--color-scheme", "0", "--version", "1")
    assert error_name(settings().ReadOne, APPEARANCE, "color-scheme") == \
        "org.freedesktop.DBus.Error.UnknownMethod"
    assert int(settings().Read(APPEARANCE, "color-scheme")) == 0
    assert [c["method"] for c in desktop_portal.calls()] == ["ReadOne", "Read"]
