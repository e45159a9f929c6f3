"""The page bridge in real WebKit: what the remote page may call, the exact refusals,
the read-only in-app flag, and calls that carry a forged key."""

import os
import re

import pytest

# Runs in the stand-in service's page at the start URL. Every outcome is reported with
# fetch; a promise that has not settled after `wait` ms is reported as "pending".
SCENARIO = """<!doctype html><title>Bridge</title><body>bridge
<script>
function report(name, x) {
  return fetch('/__result/' + name, {method: 'POST', body: JSON.stringify(x)});
}
function outcome(promise, wait) {
  const settled = Promise.resolve(promise).then(
    v => ({state: 'resolved', value: v === undefined ? null : v}),
    e => ({state: 'rejected', error: String(e)}));
  const timer = new Promise(r => setTimeout(() => r({state: 'pending'}), wait || 3000));
  return Promise.race([settled, timer]);
}
window.addEventListener('load', async () => {
  const r = {};
  const I = window.__VELMORA_INTERNALS__;
  const V = window.__VELMORA__;
  r.flag = window.__VELMORA_DESKTOP__;
  try { window.__VELMORA_DESKTOP__ = false; } catch (e) {}
  try { Object.defineProperty(window, '__VELMORA_DESKTOP__', {value: false}); } catch (e) {}
  try { delete window.__VELMORA_DESKTOP__; } catch (e) {}
  r.flagAfterWrites = window.__VELMORA_DESKTOP__;
  r.globalNamespaces = V ? Object.keys(V).sort() : null;
  r.internalsProps = I ? Object.getOwnPropertyNames(I).sort() : null;
  r.granted = await outcome(I.invoke('plugin:notification|is_permission_granted', {}));
  r.cancel = await outcome(V.notification.cancelAll());
  r.autostart = await outcome(V.autostart.enable());
  r.opener = await outcome(V.opener.openUrl('https://example.test/'));
  r.windowState = await outcome(V.windowState.saveWindowState());
  r.builtin = await outcome(I.invoke('plugin:window|close', {label: 'main'}));
  r.unknownService = await outcome(I.invoke('plugin:nosuch|thing', {}));
  r.ownCommand = await outcome(I.invoke('greet', {}));
  // The same calls made together, in one task, go to the program in one message: each still
  // gets its own answer, and a call made from an answer's reaction gets one too.
  const G = 'plugin:notification|is_permission_granted';
  r.together = await Promise.all([
    I.invoke(G, {}), V.notification.cancelAll(), V.autostart.enable(),
    I.invoke('plugin:nosuch|thing', {}), I.invoke(G, {}).then(() => I.invoke(G, {})),
    I.invoke('greet', {}),
  ].map((p) => outcome(p)));
  // The message handler is not in this world at all: page code cannot post to it.
  r.webkit = typeof window.webkit;
  // A call the page hands over itself, naming a key and another document: the bridge's own
  // world writes the call again with its key and this document's real address, so it is
  // answered as this document's, and nothing the page wrote is taken for the key.
  r.handedOver = await outcome(new Promise((resolve) => {
    document.addEventListener('velmora-bridge-answer', (e) => {
      const answer = JSON.parse(e.detail);
      if (answer.id === 424242) resolve(answer);
    });
    document.dispatchEvent(new CustomEvent('velmora-bridge-call', {detail: JSON.stringify({
      key: 'f'.repeat(32), doc: 'https://www.velmora.chat/', id: 424242,
      cmd: 'plugin:notification|is_permission_granted', args: {}})}));
  }));
  // Malformed hand-overs are dropped without an answer.
  for (const detail of ['not json', '{"id":"1","cmd":"x"}', '{"id":1,"cmd":5}', 5])
    document.dispatchEvent(new CustomEvent('velmora-bridge-call', {detail}));
  await report('bridge', r);
  location.href = 'https://www.velmora.chat/elsewhere';
});
</script>"""

# The same service's www host: not the app origin, so it gets none of the page scripts, and
# a message it posts itself carries no key and is never answered.
WWW_PAGE = """<!doctype html><title>www</title><body>www
<script>
window.addEventListener('load', async () => {
  const r = {flag: typeof window.__VELMORA_DESKTOP__,
             internals: typeof window.__VELMORA_INTERNALS__,
             global: typeof window.__VELMORA__};
  r.webkit = typeof window.webkit;
  fetch('/__result/www', {method: 'POST', body: JSON.stringify(r)});
});
</script>"""


@pytest.fixture
def bridge_run(velmora, service, home):
    # Not a first launch, so nothing registers start at login on its own and the autostart
    # directory shows only what the page managed to do.
    os.makedirs(home.app_data, exist_ok=True)
    with open(os.path.join(home.app_data, ".launched"), "w") as f:
        f.write("1")
    service.page("/", SCENARIO, host="app.velmora.chat")
    service.page("/elsewhere", WWW_PAGE, host="www.velmora.chat")
    app = velmora.launch()
    result = service.wait_result("bridge", timeout=40)
    www = service.wait_result("www", timeout=20)
    return app, result, www


def test_admitted_commands_answer_and_refusals_carry_the_exact_texts(bridge_run, home):
    app, r, _ = bridge_run
    assert r["cancel"] == {"state": "rejected", "error": "Command cancel not found"}
    acl = "Command {} not allowed by ACL"
    assert r["autostart"] == {"state": "rejected", "error": acl.format("plugin:autostart|enable")}
    assert r["opener"] == {"state": "rejected", "error": acl.format("plugin:opener|open_url")}
    assert r["windowState"] == {"state": "rejected",
                                "error": acl.format("plugin:window-state|save_window_state")}
    assert r["builtin"] == {"state": "rejected", "error": acl.format("plugin:window|close")}
    assert r["unknownService"] == {"state": "rejected", "error": acl.format("plugin:nosuch|thing")}
    assert r["ownCommand"] == {"state": "rejected", "error": acl.format("greet")}
    # The refused enable wrote nothing.
    assert not os.path.exists(home.autostart) or os.listdir(home.autostart) == []
    assert r["granted"] == {"state": "resolved", "value": True}
    assert r["together"] == [r["granted"], r["cancel"], r["autostart"], r["unknownService"],
                             r["granted"], r["ownCommand"]]


def test_in_app_flag_is_read_only_and_the_key_is_not_a_property(bridge_run):
    _, r, _ = bridge_run
    assert r["flag"] is True
    assert r["flagAfterWrites"] is True
    assert r["internalsProps"] == ["Channel", "deliver", "invoke"]
    for name in ("core", "notification", "autostart", "opener", "windowState", "window"):
        assert name in r["globalNamespaces"]


def test_the_page_reaches_no_message_handler_and_cannot_forge_key_or_document(bridge_run):
    app, r, _ = bridge_run
    assert r["webkit"] == "undefined"
    assert r["handedOver"] == {"state": "resolved",
                               "value": {"id": 424242, "ok": True, "value": True}}
    out = app.output()
    # No message without this run's key ever reached the program.
    assert "bridge key" not in out, out
    assert not re.search(r"[0-9a-f]{32}", out), out


def test_a_page_on_the_www_host_has_no_bridge_and_is_never_answered(bridge_run):
    _, _, www = bridge_run
    assert www == {"flag": "undefined", "internals": "undefined", "global": "undefined",
                   "webkit": "undefined"}


GRANTED = "plugin:notification|is_permission_granted"
REFUSED = f"Command {GRANTED} not allowed by ACL"
TOO_MANY = "Too many calls in flight: at most 64 calls may wait for an answer"

# A frame of another origin (a sandboxed frame has an opaque one) reaches neither the top
# document's bridge nor any message handler: there is none in its world.
FRAMED_PAGE = """<!doctype html><title>frame</title><body>
<script>
addEventListener('message', (e) => fetch('/__result/frame', {method: 'POST',
  body: JSON.stringify(e.data)}));
</script>
<iframe sandbox="allow-scripts" srcdoc="<script>
(async () => {
  const r = {};
  try { r.parent = typeof parent.__VELMORA_INTERNALS__; } catch (e) { r.parent = 'blocked'; }
  r.own = typeof window.__VELMORA_INTERNALS__;
  r.webkit = typeof window.webkit;
  r.handlers = typeof (window.webkit && window.webkit.messageHandlers);
  parent.postMessage(r, '*');
})();
</script>"></iframe>"""


def test_a_foreign_origin_frame_reaches_no_bridge(velmora, service):
    service.page("/", FRAMED_PAGE, host="app.velmora.chat")
    app = velmora.launch()
    assert service.wait_result("frame", timeout=30) == {
        "parent": "blocked", "own": "undefined", "webkit": "undefined", "handlers": "undefined"}
    assert "bridge key" not in app.output()


# The page starts to leave for a slow page of its own origin; while that load has not
# committed, calls from the document being replaced are refused.
LEAVING_PAGE = """<!doctype html><title>leaving</title><body>
<script>
addEventListener('load', async () => {
  const I = window.__VELMORA_INTERNALS__;
  const call = async () => {
    try {
      return {state: 'resolved', value: await I.invoke('""" + GRANTED + """', {})};
    } catch (e) {
      return {state: 'rejected', error: String(e)};
    }
  };
  const calls = [await call()];
  location.href = '/slow';
  // The engine holds this document's own loads while the next one is on its way, so the
  // answers are kept in local storage, where the next document of the origin finds them.
  for (;;) {
    const r = await call();
    calls.push(r);
    localStorage.setItem('calls', JSON.stringify(calls));
    if (r.state === 'rejected') break;
    await new Promise((done) => setTimeout(done, 50));
  }
  // The sign for the test that this document has been refused: a beacon, which the engine
  // sends on its own, apart from the document's loads.
  navigator.sendBeacon('/__result/refused', '{}');
});
</script>"""

ARRIVED = """<!doctype html><title>slow</title><body><script>
addEventListener('load', async () => {
  const before = JSON.parse(localStorage.getItem('calls'));
  const value = await window.__VELMORA_INTERNALS__.invoke('""" + GRANTED + """', {});
  fetch('/__result/arrived', {method: 'POST', body: JSON.stringify({before, value})});
});
</script>"""


def test_a_document_being_replaced_is_refused(velmora, service):
    import threading
    from harness import wait_until
    release = threading.Event()
    service.page("/", LEAVING_PAGE, host="app.velmora.chat")
    service.page("/slow", ARRIVED, host="app.velmora.chat", hold=release)
    app = velmora.launch()
    try:
        service.wait_result("refused", timeout=30)
    finally:
        release.set()
    result = service.wait_result("arrived", timeout=20)
    calls = result["before"]
    # Answered while it was the committed document, refused from the moment it was leaving.
    assert calls[0] == {"state": "resolved", "value": True}
    assert calls[-1] == {"state": "rejected", "error": REFUSED}
    assert all(c == {"state": "resolved", "value": True} for c in calls[:-1]), calls
    # The document that replaced it may call again.
    assert result["value"] is True


# A page that sends a thousand calls without waiting gets an answer for each, bounded by
# the calls in flight, and the window keeps answering.
FLOOD_PAGE = """<!doctype html><title>flood</title><body>
<script>
addEventListener('load', async () => {
  const I = window.__VELMORA_INTERNALS__;
  const calls = [];
  for (let i = 0; i < 1000; i++) calls.push(I.invoke('""" + GRANTED + """', {}));
  const settled = await Promise.allSettled(calls);
  const counts = {};
  for (const s of settled) {
    const key = s.status === 'fulfilled' ? 'value:' + s.value : 'error:' + s.reason;
    counts[key] = (counts[key] || 0) + 1;
  }
  const after = await I.invoke('""" + GRANTED + """', {});
  fetch('/__result/flood', {method: 'POST', body: JSON.stringify({counts, after})});
});
</script>"""


def test_a_thousand_calls_at_once_get_bounded_answers(velmora, service):
    service.page("/", FLOOD_PAGE, host="app.velmora.chat")
    app = velmora.launch()
    result = service.wait_result("flood", timeout=60)
    counts = result["counts"]
    print(f"answers to 1000 calls at once: {counts}")
    assert set(counts) <= {"value:true", "error:" + TOO_MANY}
    assert sum(counts.values()) == 1000
    assert result["after"] is True
    app.wait_window()
    assert app.running
