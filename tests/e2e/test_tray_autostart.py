"""The tray item and its menu, starting at login, the first-launch default and
the hidden start, driven through the watcher double and the real file system."""

import json
import os
import shlex
import subprocess

from harness import wait_until

ENTRY = "com.velmora.desktop.desktop"
MARKER = ".launched"
WM_CLASS = None  # the process id picks our windows

# The program's menu entries by the ids it gives them (the wire carries only numbers and
# labels, so an entry is found by its label). Entries added later may stand between them.
ENTRIES = {
    "open": {"label": "Open Velmora", "type": "standard", "toggle-type": "", "enabled": True},
    "login": {"label": "Start at login", "type": "standard", "toggle-type": "checkmark",
              "enabled": True},
    "quit": {"label": "Quit", "type": "standard", "toggle-type": "", "enabled": True},
}


def entry_path(home):
    return os.path.join(home.autostart, ENTRY)


def marker_path(home):
    return os.path.join(home.app_data, MARKER)


def start(velmora, tray, args=()):
    """Starts the program and waits for its tray item; returns (app, item)."""
    app = velmora.launch(args=list(args), wm_class=WM_CLASS)
    item = tray.wait_item()
    return app, item


def login_state(item):
    return item.menu().find("Start at login")["toggle-state"]


def quit_app(app, item):
    item.menu().click("Quit")
    assert app.wait_exit(15) == 0


def test_item_registers_with_tooltip_icon_and_menu(velmora, tray, service):
    app, item = start(velmora, tray)
    assert item.service == f"org.kde.StatusNotifierItem-{app.pid}-1"
    assert item.path == "/StatusNotifierItem"
    props = item.props()
    assert props["Id"] == "tray"
    assert props["Title"] == "Velmora"
    assert props["Category"] == "ApplicationStatus"
    assert props["Status"] == "Active"
    assert props["ToolTip"] == ["", [], "Velmora", ""]
    assert props["ItemIsMenu"] is False
    [(width, height, argb)] = props["IconPixmap"]
    assert (width, height, len(argb)) == (32, 32, 32 * 32 * 4)
    assert any(argb[i] for i in range(0, len(argb), 4)), "an icon with some opaque pixels"

    items = item.menu().items()
    for entry_id, want in ENTRIES.items():
        found = [i for i in items if i["label"] == want["label"]]
        assert len(found) == 1, (entry_id, items)
        assert {key: found[0][key] for key in want} == want, entry_id
    # Open comes first; Quit comes last, set apart by a separator.
    assert items[0]["label"] == ENTRIES["open"]["label"]
    assert items[-2]["type"] == "separator"
    assert items[-1]["label"] == ENTRIES["quit"]["label"]
    assert app.running


def test_activate_shows_a_window_hidden_by_a_close(velmora, tray, service):
    app, item = start(velmora, tray)
    app.wait_window()
    wait_until(app.is_viewable, 10, "the window to show")
    app.close()
    wait_until(lambda: not app.is_viewable(), 10, "the close to hide the window")
    assert app.running

    item.secondary_activate()  # a middle click does nothing
    item.activate(10, 10)
    wait_until(app.is_viewable, 10, "Activate to show the window again")

    app.close()
    wait_until(lambda: not app.is_viewable(), 10, "the close to hide the window")
    item.menu().click("Open Velmora")
    wait_until(app.is_viewable, 10, "Open Velmora to show the window again")


def test_first_start_registers_and_leaves_the_marker(velmora, tray, service, home):
    app, item = start(velmora, tray)
    wait_until(lambda: login_state(item) == 1, 10, "the menu to open checked")
    with open(entry_path(home)) as f:
        entry = f.read()
    with open(marker_path(home), "rb") as f:
        assert f.read() == b"1"

    check = subprocess.run(["desktop-file-validate", entry_path(home)], capture_output=True,
                           text=True)
    assert check.returncode == 0, check.stdout + check.stderr
    exec_line = next(line for line in entry.splitlines() if line.startswith("Exec="))
    assert shlex.split(exec_line[len("Exec="):]) == [os.path.realpath(app.argv[0]), "--hidden"]
    assert "Type=Application" in entry and "Name=Velmora" in entry


def test_start_at_login_toggles_the_entry_and_the_mark(velmora, tray, service, home):
    app, item = start(velmora, tray)
    wait_until(lambda: os.path.exists(entry_path(home)), 10, "the first-launch entry")
    menu = item.menu()
    wait_until(lambda: login_state(item) == 1, 10, "the menu to show the entry checked")

    menu.click("Start at login")
    wait_until(lambda: login_state(item) == 0, 10, "the mark to clear")
    assert not os.path.exists(entry_path(home))

    menu.click("Start at login")
    wait_until(lambda: login_state(item) == 1, 10, "the mark to come back")
    assert os.path.exists(entry_path(home))


def test_failed_registration_leaves_the_mark_off(velmora, tray, service, home):
    # A file stands where the autostart folder goes, so enable fails from the menu.
    app, item = start(velmora, tray)
    wait_until(lambda: login_state(item) == 1, 10, "the menu to open checked")
    quit_app(app, item)
    tray.wait_no_items()
    os.remove(entry_path(home))
    os.rmdir(home.autostart)
    with open(home.autostart, "w"):
        pass

    app, item = start(velmora, tray)
    assert login_state(item) == 0
    item.menu().click("Start at login")
    item.menu().about_to_show()  # a round trip, so the click has been handled
    assert login_state(item) == 0
    assert app.running
    # The change runs on a worker, and a failed one changes no mark the test could wait for;
    # the exit runs whatever change still waits, so after it the failure has happened.
    quit_app(app, item)
    tray.wait_no_items()
    assert os.path.isfile(home.autostart)
    assert not os.path.exists(entry_path(home))

    # Once the folder can be made the next click registers: the failed one left the real
    # state off (had it registered, this click would unregister and clear the mark).
    os.remove(home.autostart)
    app, item = start(velmora, tray)
    assert login_state(item) == 0
    item.menu().click("Start at login")
    wait_until(lambda: login_state(item) == 1, 10, "the mark to follow the registration")
    assert os.path.exists(entry_path(home))


def test_first_start_of_an_account_without_a_config_directory_registers(
        velmora, tray, service, home):
    # A config directory that does not exist yet, nor its parent.
    config = os.path.join(home.root, "new-account", ".config")
    app = velmora.launch(wm_class=WM_CLASS, env={"XDG_CONFIG_HOME": config})
    item = tray.wait_item()
    wait_until(lambda: login_state(item) == 1, 10, "the menu to open checked")
    assert os.path.isfile(os.path.join(config, "autostart", ENTRY))
    assert os.stat(config).st_mode & 0o777 == 0o700
    quit_app(app, item)


def test_a_marker_that_cannot_be_written_never_turns_start_at_login_on(
        velmora, tray, service, home):
    # Something of the user's stands where the marker's temporary copy goes.
    os.makedirs(marker_path(home) + ".tmp")
    for _ in range(2):
        app, item = start(velmora, tray)
        assert login_state(item) == 0
        # The exit finishes every login change still on its way: after it nothing more comes.
        quit_app(app, item)
        tray.wait_no_items()
        assert not os.path.exists(entry_path(home))
        assert not os.path.exists(marker_path(home))


def test_quit_ends_the_program_with_status_zero(velmora, tray, service):
    app, item = start(velmora, tray)
    quit_app(app, item)
    tray.wait_no_items()


def test_unchecked_start_at_login_stays_off_after_a_restart(velmora, tray, service, home):
    app, item = start(velmora, tray)
    wait_until(lambda: login_state(item) == 1, 10, "the menu to open checked")
    item.menu().click("Start at login")
    wait_until(lambda: not os.path.exists(entry_path(home)), 10, "the entry to go")
    quit_app(app, item)
    tray.wait_no_items()

    app, item = start(velmora, tray)
    assert login_state(item) == 0
    assert not os.path.exists(entry_path(home))

    # Without the marker the next start is a first launch again.
    quit_app(app, item)
    tray.wait_no_items()
    os.remove(marker_path(home))
    app, item = start(velmora, tray)
    wait_until(lambda: login_state(item) == 1, 10, "the first-launch default's mark")
    assert os.path.exists(entry_path(home))
    wait_until(lambda: os.path.isfile(marker_path(home)), 10, "the marker")


def test_a_directory_named_like_the_marker_counts_as_present(velmora, tray, service, home):
    os.makedirs(marker_path(home))
    app, item = start(velmora, tray)
    assert login_state(item) == 0
    assert not os.path.exists(entry_path(home))


def test_hidden_start_loads_the_page_without_showing_the_window(velmora, tray, service, home):
    # The last run ended with the window hidden, so nothing brings it up again.
    os.makedirs(home.app_data, exist_ok=True)
    state = {"main": {"width": 1000, "height": 700, "x": 120, "y": 90, "prev_x": 120,
                      "prev_y": 90, "maximized": False, "visible": False, "decorated": True,
                      "fullscreen": False}}
    with open(os.path.join(home.app_data, ".window-state.json"), "w") as f:
        json.dump(state, f, indent=2)

    app, item = start(velmora, tray, ["--hidden"])
    service.wait_request("/", host="app.velmora.chat")
    assert not app.find_windows(managed=True), "the window was never shown"
    wait_until(lambda: os.path.exists(entry_path(home)), 10,
               "the first-launch default to run as usual")

    item.activate()
    app.wait_window()
    wait_until(app.is_viewable, 10, "the window to show")


def test_runs_without_a_watcher_and_registers_when_one_appears(velmora, tray, service):
    tray.stop()
    app = velmora.launch(wm_class=WM_CLASS)
    app.wait_window()
    wait_until(app.is_viewable, 10, "the window to show")
    app.close()
    wait_until(lambda: not app.is_viewable(), 10, "the close to hide the window")
    assert app.running

    tray.start()
    item = tray.wait_item()
    assert item.service == f"org.kde.StatusNotifierItem-{app.pid}-1"
    item.activate()
    wait_until(app.is_viewable, 10, "Activate to show the window")

    # A restarted watcher (a panel that crashed and came back) gets the item again.
    tray.stop()
    tray.start()
    item = tray.wait_item()
    wait_until(lambda: login_state(item) == 1, 10, "the restarted host to get the mark")
