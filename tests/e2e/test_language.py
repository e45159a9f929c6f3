"""The user's language: the tray speaks it, and the page hears the user's languages in
navigator.languages and Accept-Language, in LANGUAGE's order."""

import pytest

from harness import wait_until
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
        "menu": ["Velmora öffnen", "Bei der Anmeldung starten", "Beenden"],
        "tooltip": "Velmora: 3 ungelesene Nachrichten",
        "languages": ["de"],
    },
    "pt_BR:fr": {
        "menu": ["Abrir o Velmora", "Iniciar ao fazer login", "Sair"],
        "tooltip": "Velmora: 3 mensagens não lidas",
        "languages": ["pt-BR", "fr"],
    },
    # No catalog: English everywhere; the engine still hears the language asked for.
    "xx": {
        "menu": ["Open Velmora", "Start at login", "Quit"],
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

    labels = [i["label"] for i in item.menu().items() if i["type"] != "separator"]
    assert labels == expected["menu"]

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
