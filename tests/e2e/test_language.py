"""The user's language: the tray speaks it, and the page hears the user's languages in
navigator.languages and Accept-Language, in LANGUAGE's order."""

import json
import os
import signal
import subprocess

import pytest

from harness import live_pids, wait_until
from test_recovery import make_untrusted_certificate
from harness.page_steps import STEP_SCRIPT

PAGE = "<!doctype html><title>language</title><script>" + STEP_SCRIPT + """
(async () => {
  await report('languages', navigator.languages);
  await navigator.setAppBadge(3);
  await report('badge', true);
})();
</script>"""

CASES = {
    "de": {
        "menu": {"open": "Velmora öffnen", "login": "Bei der Anmeldung starten", "quit": "Beenden"},
        "tooltip": "Velmora: 3 ungelesene Nachrichten",
        "languages": ["de"],
    },
    "pt_BR:fr": {
        "menu": {"open": "Abrir o Velmora", "login": "Iniciar ao fazer login", "quit": "Sair"},
        "tooltip": "Velmora: 3 mensagens não lidas",
        "languages": ["pt-BR", "fr"],
    },
    # No catalog: English everywhere; the engine still hears the language asked for.
    "xx": {
        "menu": {"open": "Open Velmora", "login": "Start at login", "quit": "Quit"},
        "tooltip": "Velmora: 3 unread messages",
        "languages": ["xx"],
    },
}


@pytest.mark.parametrize("language", list(CASES))
def test_tray_and_page_follow_the_language(velmora, service, tray, language):
    expected = CASES[language]
    service.page("/", PAGE, host="app.velmora.chat")
    velmora.launch(env={"LANGUAGE": language})
    item = tray.wait_item()

    # The program's entries by their ids; others may stand between them.
    labels = [i["label"] for i in item.menu().items()]
    for entry_id, label in expected["menu"].items():
        assert labels.count(label) == 1, (entry_id, labels)

    # WebKit tells scripts only the first language (fewer bits to fingerprint with); the
    # request header carries the whole list.
    seen = service.wait_result("languages", timeout=30)
    assert seen == expected["languages"][:1]
    accept = service.requests(host="app.velmora.chat", path="/")[0].headers.get("Accept-Language", "")
    # Tags are case-insensitive; the engine may write them in lower case.
    tags = [part.split(";")[0].strip().lower() for part in accept.split(",")]
    wanted = [t.lower() for t in expected["languages"]]
    assert tags[: len(wanted)] == wanted, accept

    service.wait_result("badge")
    wait_until(lambda: item.props()["ToolTip"][2] == expected["tooltip"], 10,
               f"the tooltip {expected['tooltip']!r}")


DOWNLOAD_PAGE = """<!doctype html><title>download</title><body><script>
window.addEventListener('load', () => {
  const a = document.createElement('a');
  a.href = '/files/notes';
  a.download = 'notes.txt';
  document.body.appendChild(a);
  a.click();
});
</script>"""


@pytest.mark.parametrize("language, title", [("de", "Download abgeschlossen"),
                                             ("ja", "ダウンロードが完了しました"),
                                             ("xx", "Download complete")])
def test_download_notification_speaks_the_language(velmora, service, notifications, language,
                                                   title):
    host = "app.velmora.chat"
    service.page("/", DOWNLOAD_PAGE, host=host)
    service.page("/files/notes", b"notes", host=host, content_type="application/octet-stream")
    velmora.launch(env={"LANGUAGE": language})
    (call,) = notifications.wait_notify(1, timeout=30)
    assert call["summary"] == title
    assert call["body"] == "notes.txt"


# Reads what the program's window says through the accessibility bus, as a screen reader
# does: every name and text of the named application, in the tree's order.
A11Y_READER = r"""
import json, sys, gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi

def walk(node, out, depth=0):
    if node is None or depth > 60:
        return
    try:
        name = node.get_name()
        if name:
            out.append(name)
    except Exception:
        pass
    try:
        text = node.get_text_iface()
        if text:
            value = text.get_text(0, -1)
            if value:
                out.append(value)
    except Exception:
        pass
    try:
        count = node.get_child_count()
    except Exception:
        return
    for i in range(count):
        try:
            walk(node.get_child_at_index(i), out, depth + 1)
        except Exception:
            pass

out = []
desktop = Atspi.get_desktop(0)
for i in range(desktop.get_child_count()):
    app = desktop.get_child_at_index(i)
    if app is not None and app.get_name() == sys.argv[1]:
        walk(app, out)
print(json.dumps(out))
"""


@pytest.fixture
def accessibility(velmora, session_bus):
    """The desktop's accessibility bus on the test's session bus; read(app_name) returns the
    texts an application shows."""
    env = velmora.base_env()
    before = live_pids()
    launcher = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                                env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, start_new_session=True)
    session_bus.wait_owner("org.a11y.Bus")

    def read(app_name):
        out = subprocess.run(["/usr/bin/python3", "-c", A11Y_READER, app_name], env=env,
                             capture_output=True, text=True, timeout=30, check=True).stdout
        return json.loads(out)

    yield read
    # The launcher, its bus and the registry it started share one process group.
    os.killpg(launcher.pid, signal.SIGTERM)
    launcher.wait(timeout=10)
    ours = live_pids() - before
    for pid in ours:
        try:
            if os.getpgid(pid) == launcher.pid:
                os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


UNREACHABLE_CASES = {
    ("de", "refused"): ["Velmora kann den Dienst gerade nicht erreichen und versucht es "
                        "selbstständig weiter.", "Server:", "Nächster Versuch in ",
                        "Jetzt versuchen"],
    ("xx", "refused"): ["Velmora cannot reach the service right now. It will keep trying by "
                        "itself.", "Host:", "Next try in ", "Try now"],
    ("de", "certificate"): ["Velmora hat den Dienst nicht geöffnet: Die Verbindung ist nicht "
                            "sicher. Das Zertifikat des Servers wurde nicht akzeptiert.",
                            "Server:", "Jetzt versuchen"],
}


@pytest.mark.parametrize("language, fault", list(UNREACHABLE_CASES))
def test_unreachable_page_speaks_the_language(velmora, service, home, accessibility, language,
                                              fault):
    expected = UNREACHABLE_CASES[(language, fault)]
    if fault == "refused":
        service.stop_https()
    else:
        service.use_certificate(*make_untrusted_certificate(home.root))
    app = velmora.launch(env={"LANGUAGE": language, "NO_AT_BRIDGE": None})
    app.wait_window()

    def shown():
        texts = accessibility("com.velmora.desktop")
        joined = "\n".join(texts)
        # The page has filled in what the program told it: the host and its message.
        return "app.velmora.chat" in joined and expected[0] in joined and texts

    texts = wait_until(shown, 30, "the unreachable page's texts")
    joined = "\n".join(texts)
    for text in expected:
        assert text in joined, texts
    if language != "xx":
        assert "Velmora cannot reach" not in joined and "Try now" not in joined
