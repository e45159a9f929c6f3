"""Light or dark as the desktop says: the settings portal's colour scheme reaches the page's
prefers-color-scheme before its first script runs, follows the user's switches while the
window is shown with no reload, and leaves GTK_THEME and settings.ini in charge where the
desktop has no preference. The program's own page follows it too."""

import os
import subprocess

import pytest

from harness import wait_until
from harness.page_steps import STEP_SCRIPT
from harness.portal import NO_PREFERENCE, PREFER_DARK, PREFER_LIGHT
from test_recovery import UNREACHABLE_BACKGROUND, pixel

# The page asks at once, in its first script, as a site choosing its stylesheet does, and
# then listens for changes. Its token tells a reload apart.
PAGE = "<!doctype html><meta charset='utf-8'><title>scheme</title><script>" + STEP_SCRIPT + """
const token = Math.random().toString(36).slice(2);
const dark = window.matchMedia('(prefers-color-scheme: dark)');
report('first', {dark: dark.matches, token});
dark.addEventListener('change', (event) => report('change', {dark: event.matches, token}));
</script><body>scheme</body>"""

# The same page of ours in the dark style (web/unreachable.css).
UNREACHABLE_DARK_BACKGROUND = (21, 23, 29)


def prefer_dark_in_settings_ini(home):
    """What a user's ~/.config/gtk-3.0/settings.ini holds after choosing a dark GTK 3 look."""
    folder = os.path.join(home.config, "gtk-3.0")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "settings.ini"), "w") as f:
        f.write("[Settings]\ngtk-application-prefer-dark-theme=1\n")


# (portal's options or None for no portal on the bus, GTK_THEME or None, settings.ini
# prefers dark, the page's first answer)
START_CASES = {
    "dark desktop": (["--color-scheme", "1"], None, False, True),
    "dark desktop, older portal with Read only": (["--color-scheme", "1", "--version", "1"],
                                                  None, False, True),
    "light desktop over settings.ini's dark": (["--color-scheme", "2"], None, True, False),
    "no preference leaves settings.ini's dark": (["--color-scheme", "0"], None, True, True),
    "no preference, light settings": (["--color-scheme", "0"], None, False, False),
    "portal without the setting, GTK_THEME dark": (["--no-setting"], "Adwaita:dark", False,
                                                   True),
    "GTK_THEME light over a dark desktop": (["--color-scheme", "1"], "Adwaita", False, False),
    "no portal": (None, None, False, False),
    "no portal, settings.ini dark": (None, None, True, True),
    # A portal stuck in its start-up: the start goes on without it.
    "silent portal": (["--silent"], None, False, False),
}


@pytest.mark.parametrize("case", list(START_CASES))
def test_the_first_page_sees_the_scheme_the_desktop_and_theme_say(velmora, service, home,
                                                                  desktop_portal, case):
    portal_args, gtk_theme, ini_dark, expected = START_CASES[case]
    if portal_args is not None:
        desktop_portal.start(*portal_args)
    if ini_dark:
        prefer_dark_in_settings_ini(home)
    service.page("/", PAGE, host="app.velmora.chat")
    app = velmora.launch(env={"GTK_THEME": gtk_theme})
    first = service.wait_result("first", timeout=30)
    assert first["dark"] is expected
    app.wait_window()
    if portal_args is not None:
        methods = [c["method"] for c in desktop_portal.calls()]
        assert methods[:1] == ["ReadOne"], methods
        if "--version" in portal_args:
            assert "Read" in methods, methods
    # One document all along: nothing was reloaded to get there.
    assert service.results("change") == []
    assert [r["token"] for r in service.results("first")] == [first["token"]]


def test_switching_while_shown_changes_the_page_live(velmora, service, desktop_portal):
    desktop_portal.start("--color-scheme", str(PREFER_LIGHT))
    service.page("/", PAGE, host="app.velmora.chat")
    app = velmora.launch()
    first = service.wait_result("first", timeout=30)
    assert first["dark"] is False
    app.wait_window()
    wait_until(app.is_viewable, 10, "the window to be shown")

    # No preference hands back to the theme, which is light here.
    for value, dark in ((PREFER_DARK, True), (PREFER_LIGHT, False), (PREFER_DARK, True),
                        (NO_PREFERENCE, False)):
        desktop_portal.set_color_scheme(value)
        change = service.wait_result("change", timeout=15)
        assert change == {"dark": dark, "token": first["token"]}, value
    assert len(service.results("first")) == 1
    assert app.running


def test_a_portal_that_comes_later_or_restarts_is_asked_again(velmora, service, desktop_portal):
    service.page("/", PAGE, host="app.velmora.chat")
    app = velmora.launch()
    first = service.wait_result("first", timeout=30)
    assert first["dark"] is False
    app.wait_window()

    # The desktop's portal starts after the program, already preferring dark: no change
    # is signalled, the program has to ask.
    desktop_portal.start("--color-scheme", str(PREFER_DARK))
    assert service.wait_result("change", timeout=15) == {"dark": True, "token": first["token"]}
    # It goes away and comes back with another answer (the user switched meanwhile).
    desktop_portal.stop()
    desktop_portal.start("--color-scheme", str(PREFER_LIGHT))
    assert service.wait_result("change", timeout=15) == {"dark": False, "token": first["token"]}
    assert [c["method"] for c in desktop_portal.calls()] == ["ReadOne"]


def test_our_unreachable_page_follows_the_desktop(velmora, service, desktop_portal, home):
    desktop_portal.start("--color-scheme", str(PREFER_DARK))
    service.stop_https()
    app = velmora.launch()
    app.wait_window()
    shot = os.path.join(home.root, "unreachable.png")

    def background():
        app.screenshot_window(shot)
        return pixel(shot, 8, 8)

    wait_until(lambda: background() == UNREACHABLE_DARK_BACKGROUND, 20,
               "our own page in the dark style")
    desktop_portal.set_color_scheme(PREFER_LIGHT)
    wait_until(lambda: background() == UNREACHABLE_BACKGROUND, 15,
               "our own page in the light style")
    desktop_portal.set_color_scheme(PREFER_DARK)
    wait_until(lambda: background() == UNREACHABLE_DARK_BACKGROUND, 15,
               "our own page in the dark style again")


# A text field over the whole window: its menu keeps the editing entries. Red, so that a
# shot of the menu's place before the menu is drawn is told apart from either menu.
MENU_PAGE = """<!doctype html><meta charset='utf-8'><title>menu</title>
<style>html, body { margin: 0; height: 100%; }
textarea { position: fixed; inset: 0; width: 100%; height: 100%; border: 0;
  background: #ff0000; }</style>
<body><textarea></textarea><script>
addEventListener('load', () => fetch('/__result/ready', {method: 'POST', body: '{}'}));
</script></body>"""


def colour_stats(path):
    """The image's mean red, green and blue and its standard deviation, 0 to 1 each."""
    out = subprocess.run(["/usr/bin/convert", path, "-format", "%[fx:mean.r] %[fx:mean.g] "
                          "%[fx:mean.b] %[fx:standard_deviation]", "info:"],
                         capture_output=True, text=True, check=True)
    return tuple(float(v) for v in out.stdout.split())


def menu_brightness(app, shot):
    """Opens the engine's right-click menu over the page, shoots it and closes it again."""
    def visible():
        out = app.display.run(["xdotool", "search", "--onlyvisible", "--pid", str(app.pid)],
                              check=False)
        return set(out.split())

    before = visible()
    app.activate()
    app.display.run(["xdotool", "mousemove", "--window", str(app.window), "200", "200",
                     "click", "3"])
    def geometry(wid):
        out = app.display.run(["xdotool", "getwindowgeometry", "--shell", wid])
        return {k: int(v) for k, v in (line.split("=", 1) for line in out.split())
                if k in ("X", "Y", "WIDTH", "HEIGHT")}

    # GTK maps tiny helper windows beside the menu's own: wait for one of a menu's size.
    def menu_window():
        sizes = [geometry(w) for w in visible() - before]
        return next((g for g in sizes if g["WIDTH"] > 40 and g["HEIGHT"] > 40), None)

    g = wait_until(menu_window, 10, "the right-click menu")
    area = f"{g['WIDTH']}x{g['HEIGHT']}+{g['X']}+{g['Y']}"
    # Drawn a little after it is mapped: until then its place shows the red page or one
    # flat colour. Shoot until the menu's entries are there (grey text on a light or dark
    # ground) and two shots agree.
    def drawn_menu():
        app.display.run(["import", "-window", "root", "-crop", area, "-depth", "8", shot])
        r, g, b, spread = colour_stats(shot)
        return (r + g + b) / 3 if abs(r - g) < 0.1 and spread > 0.02 else None

    last = None
    for _ in range(50):
        value = drawn_menu()
        if value is not None and last is not None and abs(value - last) < 0.01:
            break
        last = value
    assert value is not None, "the menu was never drawn"
    app.display.run(["xdotool", "key", "Escape"])
    wait_until(lambda: not (visible() - before), 10, "the menu to close")
    return value


@pytest.mark.x11_only("the engine's menu is opened with the X server's pointer")
def test_the_right_click_menu_follows_the_desktop(velmora, service, desktop_portal, home):
    desktop_portal.start("--color-scheme", str(PREFER_DARK))
    service.page("/", MENU_PAGE, host="app.velmora.chat")
    app = velmora.launch()
    app.wait_window(timeout=30)
    service.wait_result("ready", timeout=30)
    shot = os.path.join(home.root, "menu.png")
    dark = menu_brightness(app, shot)
    desktop_portal.set_color_scheme(PREFER_LIGHT)
    light = wait_until(lambda: (lambda b: b > 0.5 and b)(menu_brightness(app, shot)), 15,
                       "a light menu")
    print(f"menu brightness: dark desktop {dark:.2f}, light desktop {light:.2f}")
    assert dark < 0.4
