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
  // A call with a forged key, straight onto the message handler, then through a copy of
  // the call function's shape: neither is ever answered.
  const forged = JSON.stringify({key: 'f'.repeat(32), id: 99,
    cmd: 'plugin:notification|is_permission_granted', args: {}});
  r.forgedRaw = await outcome(window.webkit.messageHandlers.velmora.postMessage(forged));
  r.forgedAsCall = await outcome(
    window.webkit.messageHandlers.velmora.postMessage(forged).then(reply => {
      if (typeof reply !== 'string') return new Promise(() => {});
      return JSON.parse(reply);
    }), 1500);
  await report('bridge', r);
  location.href = 'https://www.velmora.chat/elsewhere';
});
</script>"""

# The same service's www host: the bridge object is there, but every call is refused.
WWW_PAGE = """<!doctype html><title>www</title><body>www
<script>
window.addEventListener('load', async () => {
  const I = window.__VELMORA_INTERNALS__;
  const r = {flag: window.__VELMORA_DESKTOP__, hasGlobal: typeof window.__VELMORA__ === 'object'};
  try {
    r.granted = {state: 'resolved', value: await I.invoke('plugin:notification|is_permission_granted', {})};
  } catch (e) {
    r.granted = {state: 'rejected', error: String(e)};
  }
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


def test_in_app_flag_is_read_only_and_the_key_is_not_a_property(bridge_run):
    _, r, _ = bridge_run
    assert r["flag"] is True
    assert r["flagAfterWrites"] is True
    assert r["internalsProps"] == ["Channel", "deliver", "invoke"]
    for name in ("core", "notification", "autostart", "opener", "windowState", "window"):
        assert name in r["globalNamespaces"]


def test_a_forged_key_is_never_answered_and_stderr_names_no_key(bridge_run):
    app, r, _ = bridge_run
    assert r["forgedRaw"] == {"state": "resolved", "value": None}
    assert r["forgedAsCall"] == {"state": "pending"}
    out = app.output()
    lines = [line for line in out.splitlines() if "bridge key" in line]
    assert len(lines) == 2, out  # one line for each of the two forged calls
    assert not re.search(r"[0-9a-f]{32}", out), out


def test_a_page_on_the_www_host_has_the_bridge_but_may_call_nothing(bridge_run):
    _, _, www = bridge_run
    assert www["flag"] is True and www["hasGlobal"] is True
    assert www["granted"] == {
        "state": "rejected",
        "error": "Command plugin:notification|is_permission_granted not allowed by ACL"}
