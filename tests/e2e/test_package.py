"""The program as a desktop installs it: started the way its desktop entry says, it shows
the service's page in a window that the desktop can match to that entry.

scripts/check-install.sh runs this against the installed package (VELMORA_BIN=/usr/bin/velmora);
in an ordinary run it checks the build tree's binary with the entry the build made.
"""

import configparser
import os
import re
import shlex
import shutil
import struct

from harness import wait_until

START_URL = "https://app.velmora.chat/"
APP_ID = "com.velmora.desktop"
THEME_SIZES = (16, 24, 32, 48, 64, 128, 256, 512)


def desktop_file_for(binary):
    """VELMORA_DESKTOP_FILE, else the entry installed beside the binary, else the build's."""
    explicit = os.environ.get("VELMORA_DESKTOP_FILE")
    if explicit:
        return explicit
    bindir = os.path.dirname(os.path.realpath(binary))
    candidates = [os.path.join(bindir, "..", "share", "applications", APP_ID + ".desktop"),
                  os.path.join(bindir, "data", APP_ID + ".desktop")]
    for path in candidates:
        if os.path.exists(path):
            return os.path.normpath(path)
    raise AssertionError(f"no desktop entry for {binary} in {candidates}")


def theme_dir_for(desktop_file):
    folder = os.path.dirname(desktop_file)
    if os.path.basename(folder) == "applications":
        return os.path.join(os.path.dirname(folder), "icons", "hicolor")
    return os.path.join(folder, "hicolor")


def read_entry(path):
    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str  # keys are case-sensitive
    with open(path, encoding="utf-8") as f:
        parser.read_file(f)
    return parser["Desktop Entry"]


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n" and head[12:16] == b"IHDR", path
    return struct.unpack(">II", head[16:24])


def test_desktop_entry_starts_the_program_into_a_window_it_can_match(velmora, service, display, sandbox):
    entry_path = desktop_file_for(sandbox.velmora_bin)
    assert os.path.basename(entry_path) == APP_ID + ".desktop"
    entry = read_entry(entry_path)

    # Exec names the program by its file name, found on PATH where the binary lives.
    argv = shlex.split(entry["Exec"])
    program = shutil.which(argv[0], path=os.path.dirname(sandbox.velmora_bin))
    assert program and os.path.samefile(program, sandbox.velmora_bin), entry["Exec"]

    # Every theme size the icon key points at is there, at its size.
    for size in THEME_SIZES:
        icon = os.path.join(theme_dir_for(entry_path), f"{size}x{size}", "apps", entry["Icon"] + ".png")
        assert png_size(icon) == (size, size)

    app = velmora.launch(args=argv[1:], binary=program, wm_class=None)
    beacon = service.wait_result("load", timeout=30)
    assert beacon["href"] == START_URL
    assert beacon["host"] == "app.velmora.chat"

    wid = app.wait_window(timeout=20)
    wait_until(app.is_viewable, 10, "the window to be shown")
    assert app.title() == entry["Name"]

    # Docks match a window to its entry by the class (X11) or by the file name (Wayland app id).
    if getattr(display, "lane", "x11") == "wayland":
        assert app.app_id() == APP_ID
    else:
        wm_class = re.findall(r'"([^"]*)"', display.run(["xprop", "-id", hex(wid), "WM_CLASS"]))
        assert wm_class == [APP_ID, entry["StartupWMClass"]]

    app.kill()


def test_first_launch_runs_the_library_of_its_own_package_and_a_second_needs_none(
        velmora, service, sandbox):
    """From the build tree, a staged install or the installed package alike: the first launch
    maps the GUI library that belongs to this very program, and a second launch hands over
    without loading the library or any toolkit library at all."""
    from test_launcher import LIBRARY, gui_library_of
    from test_single_instance import assert_brought_forward, hide

    app = velmora.launch()
    service.wait_result("load", timeout=30)
    app.wait_window()
    with open(f"/proc/{app.pid}/maps") as f:
        mapped = {line.split()[-1] for line in f if line.rstrip().endswith(LIBRARY)}
    assert mapped == {os.path.realpath(gui_library_of(sandbox.velmora_bin))}

    hide(app)
    loads = len(service.requests(host="app.velmora.chat", path="/"))
    # The loader lists every object it opens on stderr.
    second = velmora.launch(env={"LD_DEBUG": "files"})
    assert second.wait_exit(timeout=30) == 0, second.output()
    opened = [line for line in second.output().splitlines() if "file=" in line]
    assert opened, "the loader reported nothing; LD_DEBUG had no effect"
    toolkit = [line for line in opened
               if re.search(r"file=\S*(velmora-gui|gtk|gdk|webkit|glib|gio|dbusmenu)", line)]
    assert not toolkit, toolkit
    assert_brought_forward(app)
    assert len(service.requests(host="app.velmora.chat", path="/")) == loads
