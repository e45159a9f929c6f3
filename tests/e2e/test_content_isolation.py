"""Untrusted content reaches nothing of the program's: not its local pages, not a window
move to the service by a frame or a script on its own."""

import os
import signal
import stat
import subprocess

import pytest

from harness import descendants, wait_until

START_URL = "https://app.velmora.chat/"
LOCAL_PAGE = "velmora://localhost/unreachable.html"
# A fake "connection is not secure" page would send "Try now" wherever its address says.
FORGED_LOCAL_PAGE = LOCAL_PAGE + "?kind=tls&host=app.velmora.chat&url=https%3A%2F%2Fevil.test%2F"
# The background of the program's own "cannot reach the service" page in the light style.
LOCAL_BACKGROUND = (246, 247, 249)

# The page reports when it is loaded and, a second after it tried `attempt`, where it is.
PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>content</title>
<style>html, body {{ margin: 0; height: 100%; background: rgb(200, 30, 60); }}
iframe {{ position: fixed; top: 0; left: 0; width: 100%; height: 100%; border: 0; }}</style>
</head><body>{body}
<script>
function report(name, data) {{
  return fetch('/__result/' + name, {{method: 'POST', body: JSON.stringify(data)}});
}}
addEventListener('load', () => {{
  report('ready', {{href: location.href}});
  {attempt}
  setTimeout(() => report('still', {{href: location.href}}), 1000);
}});
</script></body></html>"""


def page(attempt="", body=""):
    return PAGE.format(attempt=attempt, body=body)


def pixel(path, x, y):
    out = subprocess.run(["/usr/bin/convert", path, "-format", f"%[pixel:p{{{x},{y}}}]", "info:"],
                         capture_output=True, text=True, check=True).stdout
    return tuple(int(v) for v in out[out.index("(") + 1:out.index(")")].split(","))


def start(velmora, service, html):
    service.page("/", html, host="app.velmora.chat")
    app = velmora.launch()
    wid = app.wait_window(timeout=30)
    assert service.wait_result("ready", timeout=30)["href"] == START_URL
    return app, wid


def assert_shows_the_service(app, home, name):
    shot = app.screenshot_window(os.path.join(home.root, name + ".png"))
    # The page's own colour, where a local page would have drawn its own.
    assert pixel(shot, 8, 8) == (200, 30, 60)
    assert pixel(shot, 200, 200) == (200, 30, 60)


@pytest.mark.parametrize("attempt", [
    f"location.href = '{FORGED_LOCAL_PAGE}';",
    f"location.replace('{LOCAL_PAGE}');",
    f"window.open('{FORGED_LOCAL_PAGE}');",
    "location.href = 'data:text/html,<p>not the service</p>';",
    "location.href = 'file:///etc/hostname';",
], ids=["href", "replace", "window.open", "data", "file"])
def test_content_cannot_move_the_window_to_a_local_page_or_elsewhere(velmora, service, links,
                                                                     home, attempt):
    app, wid = start(velmora, service, page(attempt))
    assert service.wait_result("still")["href"] == START_URL
    assert_shows_the_service(app, home, "moved")
    assert links.attempts() == []
    assert app.find_windows(managed=False) == [wid]


def test_content_cannot_frame_or_fetch_a_local_page(velmora, service, home):
    fetcher = f"""
  for (const [name, mode] of [['fetch-no-cors', 'no-cors'], ['fetch-cors', 'cors']]) {{
    fetch('{LOCAL_PAGE}', {{mode}}).then(
      (r) => report(name, {{got: true, type: r.type}}),
      () => report(name, {{got: false}}));
  }}"""
    app, _ = start(velmora, service,
                   page(fetcher, body=f'<iframe src="{FORGED_LOCAL_PAGE}"></iframe>'))
    assert service.wait_result("fetch-no-cors") == {"got": False}
    assert service.wait_result("fetch-cors") == {"got": False}
    assert service.wait_result("still")["href"] == START_URL
    shot = app.screenshot_window(os.path.join(home.root, "framed.png"))
    assert pixel(shot, 200, 200) != LOCAL_BACKGROUND


# A scripted form in a sandboxed frame, no user anywhere near it, aimed at the service's
# plain http address: the window does not load the https form in its place.
def test_scripted_form_in_a_sandboxed_frame_moves_nothing(velmora, service, links, home):
    inner = ("<form action='http://app.velmora.chat/moved' method='get'></form>"
             "<script>document.forms[0].submit()</script>")
    frame = f'<iframe sandbox="allow-scripts allow-forms" srcdoc="{inner}"></iframe>'
    app, wid = start(velmora, service, page(body=frame))
    assert service.wait_result("still")["href"] == START_URL
    assert not service.was_requested("/moved")
    assert links.attempts() == []
    assert app.find_windows(managed=False) == [wid]


def status_field(pid, name):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(name + ":"):
                return line.split(":", 1)[1].strip()
    return None


# The page's process runs in the engine's sandbox: a mount namespace of its own (the
# system read-only, none of the user's files) and a seccomp filter.
def test_the_page_process_runs_in_the_engines_sandbox(velmora, service):
    app, _ = start(velmora, service, page())
    pages = wait_until(
        lambda: [p for p, comm in descendants(app.pid) if comm.startswith("WebKitWebProces")],
        15, "the page's web process")
    own_mounts = os.readlink(f"/proc/{app.pid}/ns/mnt")
    for pid in pages:
        assert os.readlink(f"/proc/{pid}/ns/mnt") != own_mounts
        assert status_field(pid, "Seccomp") == "2"
        assert status_field(pid, "NoNewPrivs") == "1"
    # The program itself is not confined: it keeps the user's files.
    assert status_field(app.pid, "Seccomp") == "0"
    assert "sandbox" not in app.output()


# With the usual umask 022 the program's data and cache folders, including ones an older
# version left open, are the user's alone, and so is the session cookie.
def test_data_cache_and_cookies_are_private_whatever_the_umask(velmora, service, home):
    app_cache = os.path.join(home.cache, "com.velmora.desktop")
    for folder in (os.path.join(home.app_data, "web"), os.path.join(app_cache, "web")):
        os.makedirs(folder)
    for folder in (home.app_data, app_cache):
        os.chmod(folder, 0o755)
    service.page("/", page(), host="app.velmora.chat",
                 headers={"Set-Cookie": "session=secret; Secure; HttpOnly; Max-Age=3600"})
    old = os.umask(0o022)
    try:
        app = velmora.launch()
    finally:
        os.umask(old)
    app.wait_window(timeout=30)
    assert service.wait_result("ready", timeout=30)["href"] == START_URL
    app.proc.send_signal(signal.SIGTERM)
    assert app.wait_exit(timeout=10) == 0

    cookies = os.path.join(home.app_data, "web", "cookies.sqlite")
    with open(cookies, "rb") as f:
        assert b"secret" in f.read()  # the cookie really is on disk
    modes = {path: stat.S_IMODE(os.stat(path).st_mode)
             for path in (home.app_data, app_cache, os.path.join(home.app_data, "web"),
                          os.path.join(app_cache, "web"))}
    assert modes == {path: 0o700 for path in modes}
    for name in os.listdir(os.path.dirname(cookies)):
        if name.startswith("cookies.sqlite"):
            assert stat.S_IMODE(os.stat(os.path.join(os.path.dirname(cookies), name)).st_mode) \
                == 0o600, name


@pytest.fixture
def broken_bwrap(home):
    """bubblewrap that cannot make namespaces, as where user namespaces are switched off.
    Bound over the real one in this run's mount namespace only."""
    fake = os.path.join(home.root, "bwrap")
    with open(fake, "w") as f:
        f.write("#!/bin/sh\necho 'bwrap: setting up uid map: Permission denied' >&2\nexit 1\n")
    os.chmod(fake, 0o755)
    subprocess.run(["mount", "--bind", fake, "/usr/bin/bwrap"], check=True)
    yield
    subprocess.run(["umount", "/usr/bin/bwrap"], check=True)


# Where the sandbox cannot start, no page runs outside it: the program says why and how to
# choose otherwise, and ends before it shows anything.
def test_without_a_working_sandbox_the_program_says_so_and_shows_no_page(velmora, service,
                                                                         broken_bwrap):
    service.page("/", page(), host="app.velmora.chat")
    app = velmora.launch()
    assert app.wait_exit(timeout=30) != 0
    out = app.output()
    assert "Velmora failed to start: the sandbox for web content cannot start" in out, out
    assert "bwrap: setting up uid map: Permission denied" in out, out
    assert "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1" in out, out
    assert service.results("ready") == []


# The engine's own switch runs pages without it, and the program says so at start.
def test_the_engines_switch_runs_without_the_sandbox_and_says_so(velmora, service,
                                                                broken_bwrap):
    service.page("/", page(), host="app.velmora.chat")
    app = velmora.launch(env={"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS": "1"})
    app.wait_window(timeout=30)
    assert service.wait_result("ready", timeout=30)["href"] == START_URL
    assert "runs without the engine's sandbox" in app.output()


# What the engine would grant a page on its own: no print dialog, from a script or a click,
# and no pointer lock, even for a click in the page; full screen stays the page's, for a click.
DEFAULTS_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>defaults</title>
<style>html, body { margin: 0; height: 100%; }
button { position: fixed; top: 0; left: 0; width: 100%; height: 100%; }</style></head><body>
<button>the page</button>
<script>
function report(name, data) {
  return fetch('/__result/' + name, {method: 'POST', body: JSON.stringify(data)});
}
addEventListener('load', () => {
  document.querySelector('button').focus();
  window.print();
  report('ready', {href: location.href});
});
document.addEventListener('pointerlockchange', () =>
  report('pointer-lock', {locked: document.pointerLockElement !== null}));
document.addEventListener('pointerlockerror', () => report('pointer-lock', {locked: false}));
document.querySelector('button').addEventListener('click', async () => {
  window.print();
  try {
    await document.body.requestPointerLock();
  } catch (e) {
    // Answered by the events above.
  }
  report('clicked', {href: location.href});
});
</script></body></html>"""


def test_print_and_pointer_lock_are_refused(velmora, service, home):
    service.page("/", DEFAULTS_PAGE, host="app.velmora.chat")
    app = velmora.launch()
    wid = app.wait_window(timeout=30)
    assert service.wait_result("ready", timeout=30)["href"] == START_URL
    app.click()
    assert service.wait_result("clicked", timeout=15)["href"] == START_URL
    assert service.wait_result("pointer-lock", timeout=15) == {"locked": False}
    # No print dialog (or any other window) came up for either call.
    assert app.find_windows(managed=False) == [wid]
