"""The page's unread count (navigator.setAppBadge / clearAppBadge) on the launcher entry,
heard on the real session bus as docks hear it, and drawn on the tray icon."""

from harness import wait_until
from harness.page_steps import STEP_SCRIPT, allow_step

APP_URI = "application://com.velmora.desktop.desktop"

HELPERS = STEP_SCRIPT + """
async function outcome(promise) {
  try {
    const value = await promise;
    return {state: 'resolved', value: value === undefined ? 'undefined' : value};
  } catch (e) {
    return {state: 'rejected', name: e && e.name, error: String(e)};
  }
}
"""

BADGE = "<!doctype html><title>badge</title><script>" + HELPERS + """
(async () => {
  await report('set', await outcome(navigator.setAppBadge(3)));
  await step(1);
  const bad = {};
  for (const [label, value] of [['negative', -1], ['fraction', 2.5], ['nan', NaN],
                                ['infinite', Infinity], ['string', '3'], ['null', null],
                                ['object', {}]]) {
    bad[label] = await outcome(navigator.setAppBadge(value));
  }
  await report('bad', bad);
  await step(2);
  await report('clear', await outcome(navigator.clearAppBadge()));
  await step(3);
  await report('dot', await outcome(navigator.setAppBadge()));
})();
</script>"""


def tray_state(item):
    props = item.props()
    pixmaps = props["IconPixmap"]
    return pixmaps, props["ToolTip"][2]


def test_set_app_badge_shows_the_count_on_the_launcher_and_the_tray(velmora, service, tray, dock):
    service.page("/", BADGE, host="app.velmora.chat")
    app = velmora.launch()
    item = tray.wait_item()
    plain_pixmaps, plain_tooltip = tray_state(item)
    assert plain_tooltip == "Velmora"

    assert service.wait_result("set", timeout=30) == {"state": "resolved", "value": "undefined"}
    update = dock.wait_update(lambda p: p.get("count") == 3, APP_URI, what="count 3")
    assert update["properties"] == {"count": 3, "count-visible": True}
    # Cleared once at start, before the page set anything.
    first = dock.updates(APP_URI)[0]["properties"]
    assert first["count-visible"] is False

    pixmaps, tooltip = tray_state(item)
    assert pixmaps != plain_pixmaps
    assert "3 unread" in tooltip and tooltip.startswith("Velmora")
    heard = len(dock.updates(APP_URI))

    # Bad counts reject with a TypeError and change nothing.
    allow_step(service, 1)
    bad = service.wait_result("bad")
    for label, result in bad.items():
        assert result["state"] == "rejected" and result["name"] == "TypeError", (label, result)
    assert len(dock.updates(APP_URI)) == heard
    assert tray_state(item) == (pixmaps, tooltip)

    allow_step(service, 2)
    assert service.wait_result("clear")["state"] == "resolved"
    dock.wait_update(lambda p: p["count-visible"] is False, APP_URI, what="the count hidden")
    wait_until(lambda: tray_state(item) == (plain_pixmaps, "Velmora"), 10, "the plain tray icon")

    # No count: a dot on the tray, nothing on the launcher.
    allow_step(service, 3)
    assert service.wait_result("dot")["state"] == "resolved"
    dot = wait_until(lambda: (lambda s: s[0] != plain_pixmaps and s)(tray_state(item)), 10,
                     "the dot on the tray icon")
    assert dot[0] != pixmaps
    assert dot[1] == "Velmora: unread messages"
    assert dock.updates(APP_URI)[-1]["properties"]["count-visible"] is False
    assert app.running


OTHER_ORIGIN = "<!doctype html><title>www</title><script>" + HELPERS + """
(async () => {
  const api = typeof navigator.setAppBadge;
  const r = {api};
  if (api === 'function') r.outcome = await outcome(navigator.setAppBadge(5));
  await report('www', r);
})();
</script>"""

FIRST = "<!doctype html><title>app</title><script>" + HELPERS + """
(async () => {
  await report('app', await outcome(navigator.setAppBadge(2)));
  await step(1);
  location.href = 'https://www.velmora.chat/other';
})();
</script>"""


def test_a_page_of_another_origin_has_no_badge_and_changes_nothing(velmora, service,
                                                                           tray, dock):
    service.page("/", FIRST, host="app.velmora.chat")
    service.page("/other", OTHER_ORIGIN, host="www.velmora.chat")
    velmora.launch()
    item = tray.wait_item()
    assert service.wait_result("app", timeout=30)["state"] == "resolved"
    dock.wait_update(lambda p: p.get("count") == 2, APP_URI, what="count 2")
    wait_until(lambda: "2 unread" in tray_state(item)[1], 10, "the tooltip to name the count")

    allow_step(service, 1)
    # Not the app origin: the program's page scripts are not there, so the page has no badge
    # to set.
    assert service.wait_result("www", timeout=20) == {"api": "undefined"}
    # That page changed nothing: the count stays.
    assert all(u["properties"].get("count") != 5 for u in dock.updates(APP_URI))
    assert "2 unread" in tray_state(item)[1]
