"""`velmora --help` and `velmora --version` are answered by the launcher alone: with no
display, touching no file and no socket, loading no toolkit, and never handed to a running
instance. Every system call that names a file or a socket is traced to show it.

scripts/check-install.sh runs this against the installed package as well."""

import os
import re
import shutil
import subprocess

import pytest

from test_single_instance import hide, page_loads, socket_path, start_first

NO_DISPLAY = ("DISPLAY", "WAYLAND_DISPLAY")
# What a launch that runs would do first: claim the instance socket, make its files, load
# the GUI library and the toolkit.
NETWORK = re.compile(r"^\d+\s+(socket|connect|bind|listen)\(", re.M)
CHANGES = re.compile(r"^\d+\s+(mkdir|mkdirat|unlink|unlinkat|rename|renameat2?|link|linkat|"
                     r"symlink|symlinkat|chmod|fchmodat|truncate)\(", re.M)
WRITE_OPEN = re.compile(r"^\d+\s+(open|openat|creat)\(.*(O_WRONLY|O_RDWR|O_CREAT)", re.M)
LIBRARIES = re.compile(r"velmora-gui|libgtk|libgdk|libwebkit|libjavascriptcore|libgio|libdbusmenu")


def snapshot(*roots):
    """Every path under the roots, with what would show a change to it."""
    seen = {}
    for root in roots:
        for folder, dirs, files in os.walk(root):
            for name in dirs + files:
                path = os.path.join(folder, name)
                st = os.lstat(path)
                seen[path] = (st.st_ino, st.st_mode, st.st_size, st.st_mtime_ns)
    return seen


def answer(velmora, home, args):
    """Runs the program under strace with no display; returns (status, stdout, stderr, trace)."""
    strace = shutil.which("strace")
    assert strace, "strace is missing; run scripts/setup.sh"
    env = velmora.base_env()
    for name in NO_DISPLAY:
        env.pop(name, None)
    trace_path = os.path.join(home.root, "answer.trace")
    run = subprocess.run([strace, "-f", "-qq", "-o", trace_path, "-e", "trace=%file,%network",
                          velmora.binary, *args],
                         env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    with open(trace_path, errors="replace") as f:
        trace = f.read()
    os.unlink(trace_path)
    return run.returncode, run.stdout.decode(), run.stderr.decode(), trace


def assert_answered_alone(trace):
    assert not NETWORK.findall(trace), NETWORK.findall(trace)
    assert not CHANGES.findall(trace), CHANGES.findall(trace)
    assert not WRITE_OPEN.findall(trace), [m.group(0) for m in WRITE_OPEN.finditer(trace)]
    assert not LIBRARIES.findall(trace), sorted(set(LIBRARIES.findall(trace)))
    # The trace saw the program itself start.
    assert re.search(r"^\d+\s+execve\(.*\) = 0$", trace, re.M), trace[:2000]


def assert_help(out):
    lines = out.splitlines()
    assert lines[0] == "Usage: velmora [OPTION]...", out
    for option in ("--hidden", "--profile", "--help", "--version"):
        assert any(line.startswith(f"  {option} ") for line in lines), (option, out)
    assert "velmora(1)" in out


def assert_version(out):
    assert re.fullmatch(r"Velmora \d+\.\d+\.\d+\n", out), out


CASES = {
    "help": (["--help"], assert_help),
    "version": (["--version"], assert_version),
    "help-among-other-arguments": (["--hidden", "an arg", "--help"], assert_help),
    "first-of-the-two": (["--version", "--help"], assert_version),
}


@pytest.mark.parametrize("case", CASES, ids=list(CASES))
def test_answered_without_a_display_a_socket_or_a_file(velmora, home, case):
    args, check = CASES[case]
    before = snapshot(home.home, home.runtime)
    status, out, err, trace = answer(velmora, home, args)
    assert status == 0, err
    assert err == ""
    check(out)
    assert_answered_alone(trace)
    assert snapshot(home.home, home.runtime) == before


def test_help_follows_the_language(velmora, home):
    env = {**velmora.base_env(), "LANGUAGE": "de"}
    for name in NO_DISPLAY:
        env.pop(name, None)
    run = subprocess.run([velmora.binary, "--help"], env=env, capture_output=True, timeout=30)
    assert run.returncode == 0, run.stderr
    out = run.stdout.decode()
    assert out.startswith("Aufruf: velmora [OPTION]...\n"), out
    # The description column follows the longest option, so only the line's words are fixed.
    assert re.search(r"^  --version +die Version ausgeben und beenden$", out, re.M), out


@pytest.mark.parametrize("args", [["--help"], ["--version"]], ids=["help", "version"])
def test_a_running_instance_is_left_alone(velmora, service, home, args):
    app = start_first(velmora, service)
    hide(app)
    loads = page_loads(service)
    instance_socket = os.lstat(socket_path(home))

    status, out, err, trace = answer(velmora, home, args)
    assert status == 0, err
    assert out
    # Nothing reached the instance: no connection was even attempted.
    assert_answered_alone(trace)
    assert not app.is_viewable()
    assert page_loads(service) == loads
    now = os.lstat(socket_path(home))
    assert (now.st_ino, now.st_mtime_ns) == (instance_socket.st_ino, instance_socket.st_mtime_ns)
    assert app.running
