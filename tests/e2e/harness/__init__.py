"""End-to-end harness: the sandbox's display, bus, doubles and app driver.

Everything here expects to run inside tests/e2e/run.sh, which provides the
network, hosts file, CA and private /tmp (see sandbox.py).
"""

import os
import signal
import subprocess
import time

PYTHON = "/usr/bin/python3"
HERE = os.path.dirname(os.path.abspath(__file__))


class Timeout(AssertionError):
    pass


def wait_until(predicate, timeout, what, interval=0.05):
    """Polls predicate until it returns something truthy; returns that value.

    Fails with `what` in the message when the deadline passes. The predicate
    runs once more at the deadline so a slow poll never loses a late success.
    """
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise Timeout(f"timed out after {timeout}s waiting for {what}")
        time.sleep(interval)


def stop_process(proc, timeout=5.0):
    """Stops a Popen: SIGTERM, then SIGKILL after `timeout`. Returns its status."""
    if proc.poll() is None:
        try:
            proc.send_signal(signal.SIGTERM)
            return proc.wait(timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
    return proc.wait()


# Pids of the harness's own long-lived helpers (X server, bus, doubles).
# The stray-process check after each test skips these.
_managed = {}


# Every process the harness starts gets its own session (start_new_session),
# so a Ctrl-C on the terminal reaches only run.sh, which then stops pytest and
# lets the fixtures tear things down in order.


def manage(proc):
    _managed[proc.pid] = proc
    return proc


def managed_pids():
    return {pid for pid, proc in _managed.items() if proc.poll() is None}


def live_pids():
    """Pids of every live process in our pid namespace, zombies excluded."""
    pids = set()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            state = stat_fields(entry)[0]
        except (OSError, IndexError):
            continue
        if state not in ("Z", "X"):
            pids.add(int(entry))
    return pids


def stat_fields(pid):
    """Fields of /proc/PID/stat after the command name (state first)."""
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()


def process_table():
    """{pid: (ppid, sid, comm)} of every live process in the namespace."""
    table = {}
    for pid in live_pids():
        try:
            fields = stat_fields(pid)
            with open(f"/proc/{pid}/comm") as f:
                comm = f.read().strip()
        except OSError:
            continue
        table[pid] = (int(fields[1]), int(fields[3]), comm)
    return table


def descendants(pid):
    """[(pid, comm)] of every live process below `pid`: the engine's sandbox helper sits
    between the program and its page process."""
    table = process_table()
    found, frontier = [], [pid]
    while frontier:
        parent = frontier.pop()
        for child, (ppid, _sid, comm) in table.items():
            if ppid == parent:
                found.append((child, comm))
                frontier.append(child)
    return found


def read_environ(path):
    """A NUL-separated environment block (/proc/PID/environ, env -0) as a dict."""
    with open(path, "rb") as f:
        entries = f.read().decode(errors="replace").split("\0")
    return dict(e.split("=", 1) for e in entries if "=" in e)


def describe_pid(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f"{pid}: " + f.read().replace(b"\0", b" ").decode(errors="replace").strip()
    except OSError:
        return f"{pid}: (gone)"
