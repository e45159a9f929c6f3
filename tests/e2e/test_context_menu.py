"""The right-click menu of the engine, driven for real: its open, open-in-new-window and
download entries on a foreign link, a service link and an image do what a click would, never
make a second window, and save into the download directory."""

import os
import struct
import subprocess
import zlib

import pytest

from harness import wait_until

START_URL = "https://app.velmora.chat/"
FOREIGN = "https://elsewhere.test/notes.txt"
SERVICE = "https://app.velmora.chat/next"
IMAGE = "https://app.velmora.chat/pic.png"

# One element covering the whole window, so the pointer lands on it; it takes the focus, so
# the keyboard's menu key opens the menu for it as well.
PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>menu</title>
<style>html, body {{ margin: 0; height: 100%; }}
a, img {{ position: fixed; top: 0; left: 0; width: 100%; height: 100%; display: block; }}</style>
</head><body>{body}
<script>
function report(name, data) {{
  fetch('/__result/' + name, {{method: 'POST', body: JSON.stringify(data)}});
}}
addEventListener('load', () => {{
  const target = document.querySelector('a, img');
  target.tabIndex = 0;
  target.focus();
  report('ready', {{href: location.href}});
}});
</script></body></html>"""

ARRIVED_PAGE = """<!doctype html><title>arrived</title><script>
addEventListener('load', () => fetch('/__result/arrived', {method: 'POST',
  body: JSON.stringify({href: location.href})}));
</script>"""


def png(width=4, height=4):
    """A small opaque PNG."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    rows = b"".join(b"\x00" + b"\x20\x60\xc0" * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


# Entries after the program's rules, in the engine's order: on a link "Open Link",
# "Open Link in Browser", "Download Linked File", "Copy Link Address"; on an image "Open
# Image in Browser", "Save Image As", "Copy Image", "Copy Image Address". "copy" is the
# address's copy.
TARGETS = {
    "foreign link": {"body": f'<a href="{FOREIGN}">a link</a>', "url": FOREIGN,
                     "entries": {"open": 0, "new window": 1, "download": 2, "copy": 3},
                     "saved": (("notes.txt",), b"foreign notes")},
    "service link": {"body": f'<a href="{SERVICE}">a link</a>', "url": SERVICE,
                     "entries": {"open": 0, "new window": 1, "download": 2, "copy": 3},
                     "saved": (("next", "next.html"), ARRIVED_PAGE.encode())},
    "image": {"body": f'<img src="{IMAGE}" alt="">', "url": IMAGE,
              "entries": {"new window": 0, "download": 1, "copy": 3},
              "saved": (("pic.png",), png())},
}
CASES = [(target, entry) for target, t in TARGETS.items() for entry in t["entries"]]


def serve(service):
    service.page("/notes.txt", b"foreign notes", host="elsewhere.test",
                 content_type="text/plain")
    service.page("/next", ARRIVED_PAGE, host="app.velmora.chat")
    service.page("/pic.png", png(), host="app.velmora.chat", content_type="image/png")


def visible_windows(app):
    out = app.display.run(["xdotool", "search", "--onlyvisible", "--pid", str(app.pid)],
                          check=False)
    return set(out.split())


def choose_from_menu(app, index, at=(200, 200)):
    """Opens the right-click menu over the page at `at` and chooses its entry number
    `index`."""
    before = visible_windows(app)
    app.activate()
    app.display.run(["xdotool", "mousemove", "--window", str(app.find_windows()[0]), str(at[0]),
                     str(at[1]), "click", "3"])
    wait_until(lambda: len(visible_windows(app) - before) > 0, 10, "the right-click menu")
    # Home selects the first entry whatever the pointer is over.
    app.display.run(["xdotool", "key", "Home", *(["Down"] * index), "Return"])
    wait_until(lambda: not (visible_windows(app) - before), 10, "the menu to close")


@pytest.fixture(autouse=True)
def x11_only(display):
    # The headless compositor's seat has no pointer, and the keyboard's menu key does not
    # reach the engine's menu there.
    if getattr(display, "lane", "x11") == "wayland":
        pytest.skip("the engine's menu is driven with the X server's pointer")


# The clipboard's text as another client of the display reads it.
CLIPBOARD_READER = r"""
import gi
gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk
Gtk.init([])
print(Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text() or "", end="")
"""


def clipboard_text(app):
    env = dict(app.display.env, PATH=os.environ.get("PATH", "/usr/bin:/bin"), NO_AT_BRIDGE="1")
    return subprocess.run(["/usr/bin/python3", "-c", CLIPBOARD_READER], env=env,
                          capture_output=True, text=True, timeout=20, check=True).stdout


def files_in(path):
    return sorted(os.listdir(path)) if os.path.isdir(path) else []


@pytest.mark.parametrize("target, entry", CASES)
def test_menu_entry_does_what_the_link_rules_say(velmora, service, links, home, target, entry):
    t = TARGETS[target]
    serve(service)
    service.page("/", PAGE.format(body=t["body"]), host="app.velmora.chat")
    app = velmora.launch()
    (wid,) = [app.wait_window(timeout=30)]
    assert service.wait_result("ready", timeout=30)["href"] == START_URL

    choose_from_menu(app, t["entries"][entry])

    downloads = os.path.join(home.home, "Downloads")
    if entry == "open" and target == "service link":
        # A service address stays in the window, as a click on it would.
        assert service.wait_result("arrived", timeout=30) == {"href": SERVICE}
        assert links.attempts() == []
    elif entry == "copy":
        wait_until(lambda: clipboard_text(app) == t["url"], 15, "the address on the clipboard")
        assert links.attempts() == []
        assert files_in(downloads) == []
    elif entry in ("open", "new window"):
        # Outside, in the browser; never a second window of ours.
        assert links.wait_opened(1) == [t["url"]]
        assert service.results("arrived") == []
    else:
        names, content = t["saved"]
        # Only the finished file, under its own name (a partial file goes when it is done).
        (name,) = wait_until(lambda: len(files_in(downloads)) == 1 and
                             files_in(downloads)[0] in names and files_in(downloads), 30,
                             "the file in the download folder")
        with open(os.path.join(downloads, name), "rb") as f:
            assert f.read() == content
        assert links.attempts() == []
    assert app.find_windows() == [wid]
    if entry != "open" or target != "service link":
        assert service.results("arrived") == []


SPELLING_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>spelling</title>
<style>html, body { margin: 0; }
textarea { position: fixed; top: 0; left: 0; width: 100%; height: 100%; border: 0;
  padding: 10px; font: 28px sans-serif; }</style></head>
<body><textarea spellcheck="true"></textarea><script>
function report(name, data) {
  fetch('/__result/' + name, {method: 'POST', body: JSON.stringify(data)});
}
const field = document.querySelector('textarea');
field.addEventListener('input', () => report('value', field.value));
addEventListener('load', () => { field.focus(); report('ready', {href: location.href}); });
</script></body></html>"""


def test_a_misspelled_word_offers_suggestions_that_replace_it(velmora, service):
    service.page("/", SPELLING_PAGE, host="app.velmora.chat")
    app = velmora.launch(env={"LANG": "en_US.UTF-8", "LANGUAGE": None, "LC_ALL": None,
                              "LC_MESSAGES": None})
    wid = app.wait_window(timeout=30)
    assert service.wait_result("ready", timeout=30)["href"] == START_URL
    app.type_text("mispeled")
    wait_until(lambda: service.results("value")[-1:] == ["mispeled"], 15, "the typed word")

    # The menu over the word starts with the dictionary's suggestions: take the first.
    choose_from_menu(app, 0, at=(40, 30))
    word = wait_until(lambda: (lambda v: v and v[-1] != "mispeled" and v[-1])(
        service.results("value")), 15, "the word replaced")
    print("replaced with", word)
    assert word.isalpha() and word != "mispeled", word
    assert app.find_windows() == [wid]
