"""The executable the user starts and the GUI library it loads only when it becomes the first
instance: a broken library stops a first launch with the loader's reason, and a second launch
never needs it."""

import os
import shutil

import pytest

from test_single_instance import (assert_brought_forward, hide, second_launch_exits_zero,
                                  socket_path)

LIBRARY = "libvelmora-gui.so"
START_URL = "https://app.velmora.chat/"


def gui_library_of(binary):
    """The library a program at `binary` loads: lib/velmora under its prefix when installed,
    else beside it as in the build tree."""
    bindir = os.path.dirname(os.path.realpath(binary))
    if os.path.basename(bindir) == "bin":
        return os.path.join(os.path.dirname(bindir), "lib", "velmora", LIBRARY)
    return os.path.join(bindir, "lib", "velmora", LIBRARY)


@pytest.fixture
def own_copy(sandbox, home):
    """The program copied in the build tree's layout, for a test to break its library."""
    root = os.path.join(home.root, "prog")
    os.makedirs(os.path.join(root, "lib", "velmora"))
    exe = os.path.join(root, "velmora")
    shutil.copy2(os.path.realpath(sandbox.velmora_bin), exe)
    library = os.path.join(root, "lib", "velmora", LIBRARY)
    shutil.copy2(gui_library_of(sandbox.velmora_bin), library)
    return exe, library


def a_system_library():
    """A shared library that has nothing of ours in it."""
    with open("/proc/self/maps") as f:
        for line in f:
            path = line.split()[-1]
            if "/libc.so" in path:
                return path
    raise AssertionError("no libc mapped in this process")


def remove(library):
    os.remove(library)


def make_directory(library):
    # Unreadable as a file even for root, who can read any mode.
    os.remove(library)
    os.mkdir(library)


def corrupt(library):
    with open(library, "r+b") as f:
        f.write(b"not an ELF file at all")


def replace_with_another(library):
    shutil.copy(a_system_library(), library)


@pytest.mark.parametrize("damage, reason", [
    (remove, "cannot open shared object file: No such file or directory"),
    (make_directory, "Is a directory"),
    (corrupt, "invalid ELF header"),
    (replace_with_another, "undefined symbol: velmora_gui_main"),
], ids=["removed", "unreadable", "corrupt", "no-entry-point"])
def test_a_broken_gui_library_stops_a_first_launch_with_the_loaders_reason(
        velmora, service, home, own_copy, damage, reason):
    exe, library = own_copy
    saved = library + ".good"
    shutil.copy2(library, saved)
    damage(library)
    app = velmora.launch(binary=exe)
    status = app.wait_exit(timeout=30)
    out = app.output()
    assert status != 0, out
    first_line = out.strip().splitlines()[0] if out.strip() else ""
    assert first_line.startswith("Velmora failed to start: "), out
    assert reason in first_line, out
    assert not service.requests(host="app.velmora.chat", path="/")
    # It let go of its claim: no socket left, and with the library back a launch starts.
    assert not os.path.lexists(socket_path(home))
    if os.path.isdir(library):
        os.rmdir(library)
    os.replace(saved, library)
    working = velmora.launch(binary=exe)
    service.wait_result("load", timeout=30)
    working.wait_window()


def test_a_second_launch_works_while_the_gui_library_is_missing(velmora, service, own_copy):
    exe, library = own_copy
    first = velmora.launch(binary=exe)
    service.wait_result("load", timeout=30)
    first.wait_window()
    hide(first)
    os.remove(library)  # the running instance has it mapped already
    second = velmora.launch(binary=exe)
    assert second.wait_exit(timeout=30) == 0, second.output()
    assert_brought_forward(first)
    assert first.running


@pytest.mark.parametrize("language, line", [
    ("de", "Velmora konnte nicht gestartet werden: "),
    ("ja", "Velmora を起動できませんでした: "),
    ("xx", "Velmora failed to start: "),
])
def test_the_start_up_failure_is_told_in_the_users_language(velmora, sandbox, own_copy,
                                                              language, line):
    exe, library = own_copy
    # The catalogs sit beside the program, as in the build tree.
    shutil.copytree(os.path.join(os.path.dirname(os.path.realpath(sandbox.velmora_bin)), "locale"),
                    os.path.join(os.path.dirname(exe), "locale"))
    remove(library)
    app = velmora.launch(binary=exe, env={"LANGUAGE": language})
    assert app.wait_exit(timeout=30) != 0
    out = app.output().strip()
    first_line = out.splitlines()[0] if out else ""
    assert first_line.startswith(line), out
    # The loader's own reason follows, in whatever language the C library gives it.
    assert len(first_line) > len(line), out
