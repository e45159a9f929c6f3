"""One running instance: a later launch hands over to the running one and exits."""

import json
import os
import shutil
import signal
import socket
import stat
import subprocess
import tempfile
import time

import pytest

from harness import HERE, PYTHON, stop_process, wait_until

SOCKET_NAME = "com_velmora_desktop_si.sock"
START_URL = "https://app.velmora.chat/"


def socket_path(home):
    return os.path.join(home.runtime, SOCKET_NAME)


def start_first(velmora, service, *args):
    app = velmora.launch(args=list(args))
    service.wait_result("load", timeout=30)
    app.wait_window()
    return app


def page_loads(service):
    return len(service.requests(host="app.velmora.chat", path="/"))


def assert_brought_forward(app, timeout=15):
    wait_until(lambda: app.is_viewable() and not app.is_minimized() and app.is_active(),
               timeout, "the first instance's window to be shown, unminimized and active")


def second_launch_exits_zero(velmora, service, args=()):
    """Launches again; the new process must exit 0 without loading a page of its own."""
    return second_launch_exits_zero_with_env(velmora, service, None, args)


def second_launch_exits_zero_with_env(velmora, service, env, args=()):
    loads = page_loads(service)
    second = velmora.launch(args=list(args), env=env)
    assert second.wait_exit(timeout=30) == 0, second.output()
    assert page_loads(service) == loads
    return second


def hold_still(seconds=1.5):
    # For the cases where nothing may happen: give a wrong outcome the time to show.
    time.sleep(seconds)


def send_raw(path, payload, keep_open=False):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(path)
    try:
        if payload:
            s.sendall(payload)
    except (BrokenPipeError, ConnectionResetError):
        pass  # the instance may hang up on an oversized message before we finish
    if keep_open:
        return s
    s.close()
    return None


def hide(app):
    app.close()
    wait_until(lambda: not app.is_viewable(), 10, "the window to be hidden")


def put_behind(velmora, service, floor, app):
    # Another program's window, with its page load settled so it cannot be taken for ours.
    service.reset()
    other = velmora.launch(args=[START_URL], binary=floor, wm_class=None)
    service.wait_result("load", timeout=30)
    other.wait_window()
    other.activate()
    wait_until(lambda: not app.is_active(), 10, "another window to be in front")
    return other


@pytest.mark.parametrize("args", [[], ["--hidden"], ["--hidden", "an arg", "caf\u00e9"]],
                         ids=["no-args", "hidden", "other-args"])
@pytest.mark.parametrize("state", [
    "hidden",
    pytest.param("minimized", marks=pytest.mark.x11_only("sway has no minimised state")),
    # Without the launcher's token a Wayland client may not take the focus; test_wayland.py
    # launches with one.
    pytest.param("behind", marks=pytest.mark.x11_only("a plain launch carries no token")),
])
def test_second_launch_exits_and_brings_the_window_forward(velmora, service, floor, state, args):
    app = start_first(velmora, service)
    if state == "hidden":
        hide(app)
    elif state == "minimized":
        app.minimize()
        wait_until(app.is_minimized, 10, "the window to be minimized")
    else:
        put_behind(velmora, service, floor, app)

    second_launch_exits_zero(velmora, service, args)
    assert_brought_forward(app)
    assert app.running
    assert len(app.find_windows()) == 1


@pytest.mark.parametrize("token_env", [
    {"XDG_ACTIVATION_TOKEN": None, "DESKTOP_STARTUP_ID": None},
    {"XDG_ACTIVATION_TOKEN": "never-issued-by-anyone", "DESKTOP_STARTUP_ID": None},
    {"XDG_ACTIVATION_TOKEN": None, "DESKTOP_STARTUP_ID": "made-up-startup-id_TIME0"},
    {"XDG_ACTIVATION_TOKEN": "bad\ttoken\u00e9", "DESKTOP_STARTUP_ID": "x" * 5000},
], ids=["no-token", "unknown-token", "unknown-startup-id", "malformed"])
def test_launch_without_a_usable_token_still_shows_a_hidden_window(velmora, service, token_env):
    app = start_first(velmora, service)
    hide(app)
    second_launch_exits_zero_with_env(velmora, service, token_env)
    wait_until(app.is_viewable, 15, "the hidden window to be shown again")
    assert app.running
    assert len(app.find_windows()) == 1


def test_stale_socket_after_kill_is_replaced_and_handed_to_later(velmora, service, home):
    killed = start_first(velmora, service)
    killed.kill()
    assert stat.S_ISSOCK(os.lstat(socket_path(home)).st_mode)  # left behind

    service.reset()
    app = start_first(velmora, service)  # starts in full rather than handing to nobody
    hide(app)
    second_launch_exits_zero(velmora, service)
    assert_brought_forward(app)


def test_raw_connections_without_separator_or_bytes_bring_the_window_forward(velmora, service,
                                                                             home):
    app = start_first(velmora, service)
    for payload in (b"no separator here", b""):
        hide(app)
        send_raw(socket_path(home), payload)
        assert_brought_forward(app)


@pytest.mark.parametrize("payload", [
    b"/home\xff\x00\x00/usr/bin/velmora",
    b"/\x00\x00/usr/bin/velmora\x00\xc3",
    b"/\x00\x00" + b"a" * (70 * 1024),
], ids=["invalid-utf8-dir", "invalid-utf8-arg", "oversized"])
def test_malformed_or_oversized_handoffs_are_dropped(velmora, service, home, payload):
    app = start_first(velmora, service)
    hide(app)
    send_raw(socket_path(home), payload)
    hold_still()
    assert not app.is_viewable()
    # The instance still answers a proper handoff afterwards.
    second_launch_exits_zero(velmora, service)
    assert_brought_forward(app)


def test_connection_that_never_closes_does_not_stop_a_later_handoff(velmora, service, home):
    app = start_first(velmora, service)
    hide(app)
    silent = send_raw(socket_path(home), b"", keep_open=True)
    talking = send_raw(socket_path(home), b"/\x00\x00partial", keep_open=True)
    try:
        second_launch_exits_zero(velmora, service)
        assert_brought_forward(app)
    finally:
        silent.close()
        talking.close()


def test_simultaneous_launches_all_exit_zero_and_one_window_stays(velmora, service):
    app = start_first(velmora, service)
    hide(app)
    loads = page_loads(service)
    launches = [velmora.launch() for _ in range(50)]
    statuses = [p.wait_exit(timeout=180) for p in launches]
    assert statuses == [0] * 50
    assert page_loads(service) == loads
    assert_brought_forward(app)
    assert app.running
    assert len(app.find_windows()) == 1


FOREIGN_LISTENER = r"""
import os, socket, sys
path = sys.argv[1]
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind(path)
s.listen(16)
print("ready", os.getuid(), flush=True)
while True:
    conn, _ = s.accept()
    total = 0
    while True:
        data = conn.recv(65536)
        if not data:
            break
        total += len(data)
    conn.close()
    print("received", total, flush=True)
"""


def test_listener_of_another_user_is_handed_nothing(velmora, service, home):
    # A runtime directory others may write to, where user nobody listens first.
    runtime = tempfile.mkdtemp(prefix="foreign-run-", dir="/tmp")
    os.chmod(runtime, 0o777)
    path = os.path.join(runtime, SOCKET_NAME)
    listener = subprocess.Popen(
        ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", PYTHON, "-c",
         FOREIGN_LISTENER, path],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, start_new_session=True)
    try:
        assert listener.stdout.readline().split() == ["ready", "65534"]
        app = velmora.launch(env={"XDG_RUNTIME_DIR": runtime})
        # It starts as an instance of its own instead of handing over.
        service.wait_result("load", timeout=30)
        app.wait_window()
        assert app.running
        assert os.lstat(path).st_uid == 65534  # the foreign socket was left alone
    finally:
        stop_process(listener)
    received = [int(line.split()[1]) for line in listener.stdout.read().splitlines()
                if line.startswith("received")]
    assert all(n == 0 for n in received), received


def test_no_socket_file_remains_after_a_normal_quit(velmora, service, home):
    app = start_first(velmora, service)
    assert stat.S_ISSOCK(os.lstat(socket_path(home)).st_mode)
    app.send_keys("ctrl+q")
    assert app.wait_exit(timeout=15) == 0
    assert not os.path.lexists(socket_path(home))


@pytest.mark.parametrize("end", ["quit", "killed"])
def test_launches_started_together_make_exactly_one_instance(velmora, service, home, end):
    """Several first launches at the same moment, round after round. Ending each round's
    instance by a kill leaves its socket file behind for the next round to find."""
    together = 6
    for round_no in range(8):
        stale = os.path.lexists(socket_path(home))
        assert stale == (end == "killed" and round_no > 0)
        service.reset()
        launches = [velmora.launch() for _ in range(together)]
        wait_until(lambda: sum(not p.running for p in launches) >= together - 1, 60,
                   "all launches but one to exit")
        hold_still(0.5)  # a second instance would still be starting now
        running = [p for p in launches if p.running]
        statuses = [p.wait_exit(timeout=1) for p in launches if p not in running]
        where = f"round {round_no}" + (" after a stale socket" if stale else "")
        assert len(running) == 1, where
        assert statuses == [0] * (together - 1), where
        first = running[0]
        service.wait_result("load", timeout=30)
        first.wait_window()
        # It is the one listening at the path: a later launch reaches it.
        hide(first)
        second_launch_exits_zero(velmora, service)
        assert_brought_forward(first)
        assert page_loads(service) == 1, where
        if end == "quit":
            first.send_keys("ctrl+q")
            assert first.wait_exit(timeout=15) == 0
            assert not os.path.lexists(socket_path(home))
        else:
            first.kill()


def leave_stale_socket(path):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.bind(path)
    s.close()  # as a killed instance leaves it


def velmora_children(parents):
    """Pids of the velmora processes whose parent is one of `parents`."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)
            comm = fields[0].split("(", 1)[1]
            ppid = int(fields[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        if comm == "velmora" and ppid in parents:
            found.append(int(entry))
    return found


@pytest.mark.parametrize("stale", [False, True], ids=["no-socket", "stale-socket"])
def test_launches_whose_claims_overlap_still_make_one_instance(velmora, service, home, stale):
    """strace holds every bind of each launch back by 300 ms, so each claim is still under way
    when the others check: without serialising the claims they all find nobody and each
    binds its own socket. Still exactly one instance runs and the others hand over."""
    strace = shutil.which("strace")
    assert strace, "strace is missing; run scripts/setup.sh"
    for round_no in range(3):
        if os.path.lexists(socket_path(home)):
            os.unlink(socket_path(home))  # the previous round's instance was killed
        if stale:
            leave_stale_socket(socket_path(home))
        service.reset()
        launches = [velmora.launch(binary=strace, args=[
            "-f", "--seccomp-bpf", "-qq", "-o", "/dev/null", "-e", "trace=bind",
            "-e", "inject=bind:delay_enter=300000", velmora.binary]) for _ in range(4)]
        try:
            wait_until(lambda: sum(not p.running for p in launches) >= 3, 60,
                       "all launches but one to exit")
            hold_still(1)
            running = [p for p in launches if p.running]
            where = f"round {round_no}: " + " | ".join(p.output()[-300:] for p in launches)
            assert len(running) == 1, where
            assert [p.wait_exit(timeout=1) for p in launches if p not in running] == [0] * 3, where
            instances = velmora_children({p.pid for p in launches})
            assert len(instances) == 1, where
            service.wait_result("load", timeout=60)
            # A launch without strace reaches the one instance.
            second_launch_exits_zero(velmora, service)
            assert page_loads(service) == 1, where
            os.kill(instances[0], signal.SIGKILL)
            running[0].wait_exit(timeout=15)
        finally:
            # Killing strace would leave the program it started running.
            for pid in velmora_children({p.pid for p in launches}):
                os.kill(pid, signal.SIGKILL)


LAUNCH_CLIENT = os.path.join(HERE, "launch_client.py")


def leave_window_hidden_at_last_quit(home):
    """The window state of a run that ended hidden: a `--hidden` start then shows nothing."""
    os.makedirs(home.app_data, exist_ok=True)
    state = {"main": {"width": 1000, "height": 700, "x": 120, "y": 90, "prev_x": 120,
                      "prev_y": 90, "maximized": False, "visible": False, "decorated": True,
                      "fullscreen": False}}
    with open(os.path.join(home.app_data, ".window-state.json"), "w") as f:
        json.dump(state, f, indent=2)


def on_wayland(display):
    return getattr(display, "lane", "x11") == "wayland"


@pytest.mark.parametrize("delay_ms", [0, 50, 200, 500])
def test_a_launch_during_a_hidden_start_shows_the_window(velmora, service, display, home,
                                                         delay_ms):
    leave_window_hidden_at_last_quit(home)
    wayland = on_wayland(display)
    if wayland:
        # The desktop's launcher: a key press gives the second launch its token.
        client = velmora.launch(args=[LAUNCH_CLIENT, "launch", velmora.binary], binary=PYTHON,
                                wm_class=None)
        client.wait_window()
        wait_until(lambda: "ready" in client.output(), 10, "the launcher to be mapped")
        client.activate()
    first = velmora.launch(args=["--hidden"])
    time.sleep(delay_ms / 1000)  # the moment of the click is what this test varies
    if wayland:
        display.type_keys("x")
        wait_until(lambda: "exit " in client.output(), 30, "the second launch to end")
        assert "exit 0" in client.output(), client.output()
    else:
        second = velmora.launch()
        # At 0 ms the click may even claim first; then the hidden start hands over to it.
        ended = wait_until(lambda: [p for p in (first, second) if not p.running], 30,
                           "one of the two launches to hand over and end")
        assert len(ended) == 1
        assert ended[0].wait_exit(timeout=5) == 0, ended[0].output()
        first = second if ended[0] is first else first
    first.wait_window(timeout=30)
    wait_until(first.is_viewable, 30, "the window of the hidden start to be shown")
    if wayland:
        wait_until(first.is_active, 15, "the window to come in front of the launcher")
    service.wait_result("load", timeout=30)
    assert first.running
    assert len(first.find_windows()) == 1


def assert_launch_became_the_instance(first, second, velmora, service, home):
    """The ending first instance did not take the handoff: `second` runs as the instance,
    with its window shown, its socket bound, and later launches handed over to it."""
    assert first.wait_exit(timeout=15) == 0
    second.wait_window(timeout=30)
    wait_until(second.is_viewable, 30, "the new instance's window to be shown")
    service.wait_result("load", timeout=30)
    assert second.running
    assert len(second.find_windows()) == 1
    assert stat.S_ISSOCK(os.lstat(socket_path(home)).st_mode)
    # And it is the one later launches hand over to.
    hide(second)
    second_launch_exits_zero(velmora, service)
    wait_until(second.is_viewable, 15, "the window to be shown again")


def test_a_launch_right_after_sigterm_ends_with_one_instance_and_its_window_shown(
        velmora, service, home):
    first = start_first(velmora, service)
    hide(first)
    first.proc.send_signal(signal.SIGTERM)
    second = velmora.launch()
    assert_launch_became_the_instance(first, second, velmora, service, home)


def test_a_launch_as_ctrl_q_is_pressed_gets_a_window(velmora, service, home):
    first = start_first(velmora, service)
    first.send_keys("ctrl+q")
    second = velmora.launch()
    assert_launch_became_the_instance(first, second, velmora, service, home)


def accepts(path):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        s.connect(path)
        return True
    except OSError:
        return False
    finally:
        s.close()


def running_velmoras():
    """Pids of every velmora process, whatever started it."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                comm = f.read().split("(", 1)[1].rsplit(")", 1)[0]
        except (OSError, IndexError):
            continue
        if comm == "velmora":
            found.append(int(entry))
    return found


@pytest.mark.parametrize("language, summary, body", [
    (None, "Velmora could not start", "has not finished closing"),
    ("pt_BR", "Não foi possível iniciar o Velmora", "ainda não terminou de fechar"),
])
def test_a_launch_that_meets_a_stuck_exit_gives_up_tells_the_user_and_starts_nothing(
        velmora, service, home, notifications, language, summary, body):
    """The running instance's exit hangs for real: strace holds its removal of the socket
    file (the second unlink of that path, after the one of its claim), which comes after it
    stopped accepting and before it lets its lock go. A launch then must neither wait
    unseen for ever nor run beside it."""
    strace = shutil.which("strace")
    assert strace, "strace is missing; run scripts/setup.sh"
    path = socket_path(home)
    first = velmora.launch(binary=strace, args=[
        "-f", "--seccomp-bpf", "-qq", "-o", "/dev/null", "-P", path,
        "-e", "trace=unlink,unlinkat", "-e", "inject=unlink,unlinkat:delay_enter=3600s:when=2",
        velmora.binary])
    try:
        service.wait_result("load", timeout=60)
        (instance,) = velmora_children({first.pid})
        assert accepts(path)
        os.kill(instance, signal.SIGTERM)
        wait_until(lambda: not accepts(path), 15, "the ending instance to stop accepting")
        loads = page_loads(service)

        second = velmora.launch(env={"LANGUAGE": language} if language else None)
        assert second.wait_exit(timeout=90) == 1, second.output()
        # Told where a user started from the desktop sees it: a notification, in their language.
        (notice,) = notifications.wait_notify(1)
        assert notice["app_name"] == "Velmora"
        assert notice["summary"] == summary
        assert body in notice["body"]
        assert notice["hints"].get("desktop-entry") == "com.velmora.desktop"
        assert summary in second.output()
        # Nothing started beside the stuck instance, which still has its file.
        assert running_velmoras() == [instance]
        assert page_loads(service) == loads
        assert os.path.lexists(path)
    finally:
        for pid in velmora_children({first.pid}):
            os.kill(pid, signal.SIGKILL)
        # strace would sit out the delay it holds for the killed instance.
        first.kill()
