"""An address is not an origin. Documents that stand at the app's address, or that the app
page opens, but whose origin is not the app's (an upload the service serves from its own
host with a sandbox, a sandboxed srcdoc frame) or whose address is not the app's (a blob:
document) reach no bridge, raise no notification and set no unread count: not through the
bridge, not through the web's Notification, not through navigator.setAppBadge."""

import json

import pytest

from harness import wait_until

APP = "https://app.velmora.chat"
APP_URI = "application://com.velmora.desktop.desktop"

# What an untrusted document tries, as an attacker would write it; `WHERE` names it. Every
# outcome is reported to the stand-in service at the app's host, which answers any origin.
ATTEMPT = """
const WHERE = '@WHERE@';
function report(name, data) {
  return fetch('https://app.velmora.chat/__result/' + name,
               {method: 'POST', body: JSON.stringify(data)});
}
async function attempt() {
  const seen = [];
  document.addEventListener('velmora-bridge-ready', () => seen.push('ready'));
  document.addEventListener('velmora-bridge-answer', (e) => seen.push('answer ' + e.detail));
  const r = {origin: self.origin, internals: typeof window.__VELMORA_INTERNALS__,
             global: typeof window.__VELMORA__, flag: typeof window.__VELMORA_DESKTOP__,
             badge: typeof navigator.setAppBadge, webkit: typeof window.webkit};
  // The bridge's own world answers this in the same turn wherever it is installed.
  document.dispatchEvent(new CustomEvent('velmora-bridge-hello'));
  r.bridgeWorld = seen.includes('ready');
  // Calls handed over as the bridge's page half hands them.
  const calls = [[1, 'plugin:notification|notify', {options: {title: 'Bridge from ' + WHERE}}],
                 [2, 'plugin:badge|set_badge', {count: 7}]];
  for (const [id, cmd, args] of calls) {
    document.dispatchEvent(new CustomEvent('velmora-bridge-call',
                                           {detail: JSON.stringify({id, cmd, args})}));
  }
  if (window.__VELMORA_INTERNALS__) {
    for (const [, cmd, args] of calls) {
      window.__VELMORA_INTERNALS__.invoke(cmd, args).then(
        (v) => seen.push('resolved ' + cmd), (e) => seen.push('rejected ' + cmd));
    }
  }
  if (typeof navigator.setAppBadge === 'function') {
    navigator.setAppBadge(7).then(() => seen.push('badge set'), () => seen.push('badge refused'));
  }
  r.permission = Notification.permission;
  r.asked = await Notification.requestPermission();
  const n = new Notification('Engine from ' + WHERE, {body: 'should never show'});
  r.notification = await new Promise((resolve) => {
    n.onshow = () => resolve('show');
    n.onerror = () => resolve('error');
    n.onclose = () => resolve('close');
  });
  r.seen = seen;
  return r;
}
"""


def attempt_script(where):
    return ATTEMPT.replace("@WHERE@", where)


# The upload: at the app's address, served with the sandbox services put on users' files.
UPLOAD = "<!doctype html><meta charset='utf-8'><title>report.html</title><body>a shared file<script>" \
    + attempt_script("the upload") + """
attempt().then(async (r) => {
  await report('tried', r);
  location.href = 'https://app.velmora.chat/?back';
});
</script>"""

# A frame the app page makes from text it was given, sandboxed as chat clients do.
SRCDOC_FRAME = "<script>" + attempt_script("the srcdoc frame") + """
attempt().then(async (r) => {
  await report('tried', r);
  parent.postMessage('done', '*');
});
</script>"""

BLOB_DOCUMENT = "<!doctype html><title>blob</title><body>made by the app<script>" \
    + attempt_script("the blob document") + """
attempt().then(async (r) => {
  await report('tried', r);
  location.href = 'https://app.velmora.chat/?back';
});
</script>"""

# The app page: one link over the whole window to the document under test (focused, so a
# keyboard activation on Wayland lands on it as a click does on X11). Back from it, it
# raises a notification and sets the count itself: they arrive after anything the document
# before it got through, so the test knows when to look.
APP_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>app</title>
<style>html, body { margin: 0; height: 100%; }
a { position: fixed; inset: 0; display: block; }
iframe { position: fixed; bottom: 0; width: 10px; height: 10px; border: 0; }</style></head>
<body><a id="go" href="@HREF@">open</a>@FRAME@
<script>
function report(name, data) {
  return fetch('/__result/' + name, {method: 'POST', body: JSON.stringify(data)});
}
async function raiseOwn() {
  const seen = [];
  document.addEventListener('velmora-bridge-ready', () => seen.push('ready'));
  document.dispatchEvent(new CustomEvent('velmora-bridge-hello'));
  await navigator.setAppBadge(2);
  const n = new Notification('From the app');
  const shown = await new Promise((resolve) => { n.onshow = () => resolve('show');
                                                 n.onerror = () => resolve('error'); });
  report('app', {bridgeWorld: seen.includes('ready'), shown});
}
addEventListener('message', (e) => { if (e.data === 'done') raiseOwn(); });
addEventListener('load', () => {
  const go = document.getElementById('go');
  if (go.getAttribute('href') === 'blob') {
    const html = @BLOB@;
    go.href = URL.createObjectURL(new Blob([html], {type: 'text/html'}));
  }
  go.focus();
  if (location.search === '?back') raiseOwn();
  else report('ready', {href: location.href});
});
</script></body></html>"""


def app_page(href="#", frame="", blob=""):
    return (APP_PAGE.replace("@HREF@", href).replace("@FRAME@", frame)
            .replace("@BLOB@", json.dumps(blob).replace("</", "<\\/")))


CASES = {
    "upload": dict(page=app_page(href="/files/report.html"), click=True),
    "srcdoc": dict(page=app_page(frame='<iframe sandbox="allow-scripts" srcdoc="'
                                 + SRCDOC_FRAME.replace("&", "&amp;").replace('"', "&quot;")
                                 + '"></iframe>'), click=False),
    "blob": dict(page=app_page(href="blob", blob=BLOB_DOCUMENT), click=True),
}


@pytest.mark.parametrize("case", list(CASES))
def test_a_document_not_of_the_app_origin_reaches_nothing(velmora, service, notifications,
                                                          dock, case):
    service.page("/", CASES[case]["page"], host="app.velmora.chat")
    service.page("/files/report.html", UPLOAD, host="app.velmora.chat",
                 headers={"Content-Security-Policy": "sandbox allow-scripts"})
    app = velmora.launch()
    app.wait_window(timeout=30)
    if CASES[case]["click"]:
        assert service.wait_result("ready", timeout=30)["href"] == APP + "/"
        app.click()
    tried = service.wait_result("tried", timeout=30)

    assert tried["origin"] == ("https://app.velmora.chat" if case == "blob" else "null"), tried
    # No bridge of any kind: nothing of the page half, no private world that answers, no
    # message handler, no badge.
    assert {k: tried[k] for k in ("internals", "global", "flag", "badge", "webkit")} == {
        "internals": "undefined", "global": "undefined", "flag": "undefined",
        "badge": "undefined", "webkit": "undefined"}, tried
    assert tried["bridgeWorld"] is False
    assert tried["seen"] == []
    # The engine's Notification: refused, whatever the document asks.
    if case == "blob":
        # The app's origin, granted by the engine; the program refuses it, as the view
        # does not show the app's address.
        assert tried["permission"] == "granted"
        assert tried["notification"] == "close"
    else:
        assert tried["permission"] == "default"
        assert tried["asked"] == "denied"
        assert tried["notification"] == "error"

    # The app's own notification and count come through, after anything the document got
    # through before them; nothing else does.
    back = service.wait_result("app", timeout=30)
    assert back == {"bridgeWorld": True, "shown": "show"}
    wait_until(lambda: any(c["summary"] == "From the app" for c in notifications.calls()), 20,
               "the app's own notification")
    dock.wait_update(lambda p: p.get("count") == 2, APP_URI, what="the app's count")
    assert [c["summary"] for c in notifications.calls()] == ["From the app"]
    assert all(u["properties"].get("count") != 7 for u in dock.updates(APP_URI))
    assert app.running
