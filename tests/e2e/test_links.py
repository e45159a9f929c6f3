"""Links that leave the service open outside; the window stays on the service."""

import glob
import json

import pytest

from harness import process_table, read_environ, wait_until

START_URL = "https://app.velmora.chat/"
SERVICE_HOSTS = ("app.velmora.chat", "velmora.chat", "www.velmora.chat")

# One link covering the whole window, so a click anywhere lands on it. The page reports when
# it is loaded, and shortly after each click whether it is still there and what became of
# the click.
LINK_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>links</title>
<style>html, body {{ margin: 0; height: 100%; }}
a {{ position: fixed; top: 0; left: 0; right: 0; bottom: 0; display: block; }}</style></head>
<body><a href="{href}"{target}>the link</a>{extra}
<script>
function report(name, data) {{
  fetch('/__result/' + name, {{method: 'POST', body: JSON.stringify(data)}});
}}
addEventListener('load', () => {{
  document.querySelector('a').focus();
  report('ready', {{href: location.href}});
  setTimeout(() => report('still', {{href: location.href}}), 1000);
}});
document.addEventListener('click', (e) => setTimeout(() => report('clicked', {{
  href: location.href, prevented: e.defaultPrevented,
  ctrl: e.ctrlKey, shift: e.shiftKey, alt: e.altKey, meta: e.metaKey}}), 300));
</script></body></html>"""

ARRIVED_PAGE = """<!doctype html><title>arrived</title><script>
addEventListener('load', () => fetch('/__result/arrived', {method: 'POST',
  body: JSON.stringify({href: location.href, top: window.top === window})}));
</script>"""


def link_page(href, target=None, extra=""):
    return LINK_PAGE.format(href=href, target=f' target="{target}"' if target else "",
                            extra=extra)


def start(velmora, service, html, env=None):
    service.page("/", html, host="app.velmora.chat")
    app = velmora.launch(env=env)
    wid = app.wait_window(timeout=30)
    assert service.wait_result("ready", timeout=30)["href"] == START_URL
    return app, wid


def assert_window_stayed(app, wid, service, clicked):
    assert clicked["href"] == START_URL
    assert app.find_windows() == [wid]
    assert service.requests(host="elsewhere.test") == []


@pytest.mark.parametrize("href", ["https://elsewhere.test/page?q=1#top",
                                  "mailto:someone@elsewhere.test?subject=Hi"])
def test_external_link_opens_outside_and_window_stays(velmora, service, links, href):
    app, wid = start(velmora, service, link_page(href))
    app.click()
    assert links.wait_opened(1) == [href]
    clicked = service.wait_result("clicked")
    assert clicked["prevented"] is False  # the navigation decision, not the page, kept it
    assert_window_stayed(app, wid, service, clicked)
    assert service.wait_result("still")["href"] == START_URL


def web_processes(app):
    # The page process starts inside the engine's sandbox, below its bubblewrap helper.
    table = process_table()
    tree = {app.pid}
    while True:
        more = {pid for pid, (ppid, _sid, _comm) in table.items()
                if ppid in tree and pid not in tree}
        if not more:
            break
        tree |= more
    return [pid for pid in tree if table.get(pid, (0, 0, ""))[2].startswith("WebKitWebProc")]


# The sandbox has no GPU render node, so the program draws in software and picks engine
# settings for that through its environment; the user's link handler must start without them.
TUNING_VARIABLES = ("GDK_GL", "WEBKIT_DISABLE_DMABUF_RENDERER")


def test_link_handler_starts_without_the_engine_settings(velmora, service, links):
    app, wid = start(velmora, service, link_page("https://elsewhere.test/"))
    if not glob.glob("/dev/dri/renderD*"):
        (web,) = web_processes(app)
        assert read_environ(f"/proc/{web}/environ").get("WEBKIT_DISABLE_DMABUF_RENDERER") == "1"
    app.click()
    assert links.wait_opened(1) == ["https://elsewhere.test/"]
    handler_env = links.environ()
    assert "PATH" in handler_env  # the recorder did write its environment
    assert [v for v in TUNING_VARIABLES if v in handler_env] == []


# The token of the launch that started the program was spent on it; nothing it starts later,
# the user's link handler or the engine's page process, may take it for its own.
def test_programs_started_later_do_not_inherit_the_launch_token(velmora, service, links):
    app, _wid = start(velmora, service, link_page("https://elsewhere.test/"),
                      env={"XDG_ACTIVATION_TOKEN": "token-of-the-first-launch",
                           "DESKTOP_STARTUP_ID": "first-launch_TIME0"})
    spent = ("XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID")
    for web in web_processes(app):
        assert [v for v in spent if v in read_environ(f"/proc/{web}/environ")] == []
    app.click()
    assert links.wait_opened(1) == ["https://elsewhere.test/"]
    handler_env = links.environ()
    assert "PATH" in handler_env
    assert [v for v in spent + TUNING_VARIABLES if v in handler_env] == []


def test_link_handler_keeps_engine_settings_the_user_chose(velmora, service, links):
    app, _wid = start(velmora, service, link_page("https://elsewhere.test/"),
                      env={"WEBKIT_DISABLE_DMABUF_RENDERER": "0"})
    app.click()
    assert links.wait_opened(1) == ["https://elsewhere.test/"]
    assert links.environ().get("WEBKIT_DISABLE_DMABUF_RENDERER") == "0"


# A link through the service's own redirect (a link tracker, a sign-in hand-off) is still the
# user's click when it lands on a foreign host.
def test_click_redirected_to_a_foreign_host_opens_outside(velmora, service, links):
    service.page("/out", "", host="app.velmora.chat", status=302,
                 headers={"Location": "https://elsewhere.test/landing?from=chat"})
    app, wid = start(velmora, service, link_page("https://app.velmora.chat/out"))
    app.click()
    assert links.wait_opened(1) == ["https://elsewhere.test/landing?from=chat"]
    assert service.was_requested("/out", host="app.velmora.chat")
    clicked = service.wait_result("clicked")
    assert_window_stayed(app, wid, service, clicked)


@pytest.mark.parametrize("host", SERVICE_HOSTS)
def test_service_hosts_navigate_in_the_window(velmora, service, links, host):
    service.page("/next", ARRIVED_PAGE)
    app, wid = start(velmora, service, link_page(f"https://{host}/next?x=1"))
    app.click()
    assert service.wait_result("arrived", timeout=30) == {
        "href": f"https://{host}/next?x=1", "top": True}
    assert links.attempts() == [] and links.fallbacks() == []
    assert app.find_windows() == [wid]


# A plain http link to a service host is not shown in the window, nor swapped for its https
# form there (the engine does not say which frame a click was in): the user's browser gets
# it as written, and the window stays.
def test_plain_http_to_a_service_host_goes_to_the_browser(velmora, service, links):
    service.page("/next", ARRIVED_PAGE)
    app, wid = start(velmora, service, link_page("http://www.velmora.chat/next?x=1"))
    app.click()
    assert links.wait_opened(1) == ["http://www.velmora.chat/next?x=1"]
    clicked = service.wait_result("clicked")
    assert clicked["href"] == START_URL
    assert not service.was_requested("/next")
    assert app.find_windows() == [wid]


# The same link inside a sandboxed frame that covers the window: a real click in the frame
# moves neither the frame nor the window.
def test_plain_http_link_in_a_sandboxed_frame_moves_nothing(velmora, service, links):
    service.page("/next", ARRIVED_PAGE)
    inner = ("<style>html,body{margin:0;height:100%}a{position:fixed;inset:0;display:block}"
             "</style><a href='http://app.velmora.chat/next?x=1'>inner link</a>")
    frame = (f'<iframe sandbox="allow-scripts" srcdoc="{inner}" style="position:fixed;'
             'inset:0;width:100%;height:100%;border:0"></iframe>')
    # The start page reports where it is once the test says so, after the click went out.
    check = """<script>
(async function poll() {
  const r = await fetch('/__step/where', {cache: 'no-store'});
  if (!r.ok) return setTimeout(poll, 100);
  report('where', {href: location.href});
})();
</script>"""
    app, wid = start(velmora, service, link_page("#", extra=frame + check))
    # Tab takes the keyboard from the page's own link to the frame's, where a click lands on
    # the screen: the click is in the frame whichever way the lane makes it.
    app.send_keys("Tab")
    app.click()
    assert links.wait_opened(1) == ["http://app.velmora.chat/next?x=1"]
    service.page("/__step/where", "go", content_type="text/plain")
    assert service.wait_result("where")["href"] == START_URL
    assert not service.was_requested("/next")
    assert service.results("arrived") == []
    assert app.find_windows() == [wid]


# A video preview, a captcha or an analytics frame: nobody asked for it, so no browser window
# pops up; it is not loaded in the page either.
def test_foreign_frame_is_not_loaded_and_opens_nothing(velmora, service, links):
    frame = '<iframe src="https://frame.elsewhere.test/inner?a=b"></iframe>'
    app, wid = start(velmora, service, link_page("https://elsewhere.test/after", extra=frame))
    assert service.wait_result("still")["href"] == START_URL
    assert service.requests(host="frame.elsewhere.test") == []
    assert links.attempts() == [] and links.fallbacks() == []
    # The page is still live: a click on a foreign link of the same page goes out.
    app.click()
    assert links.wait_opened(1) == ["https://elsewhere.test/after"]
    assert app.find_windows(managed=False) == [wid]


def test_plain_http_frame_on_a_service_host_never_moves_the_window(velmora, service, links):
    service.page("/framed", ARRIVED_PAGE)
    frame = '<iframe src="http://www.velmora.chat/framed"></iframe>'
    app, wid = start(velmora, service, link_page("#", extra=frame))
    assert service.wait_result("still")["href"] == START_URL
    assert not service.was_requested("/framed", scheme="http")
    # Whatever the frame shows, the window itself is still on the start page.
    assert all(not r["top"] for r in service.results("arrived"))
    assert links.attempts() == []
    assert app.find_windows() == [wid]


@pytest.mark.parametrize("mode", ["missing", "failing", "exit-nonzero"])
def test_missing_or_failing_handler_leaves_the_window_on_its_page(velmora, service,
                                                                  links, mode):
    links.set_mode(mode)
    app, wid = start(velmora, service, link_page("https://elsewhere.test/x"))
    app.click()
    clicked = service.wait_result("clicked")
    if mode == "exit-nonzero":
        wait_until(lambda: links.attempts() == ["https://elsewhere.test/x"], 10, "the attempt")
    assert service.wait_result("still")["href"] == START_URL
    assert_window_stayed(app, wid, service, clicked)
    assert links.opened() == [] and links.fallbacks() == []
    assert app.running


def assert_one_window(app, wid):
    # Never shown ones count too: the web view makes no second view or window.
    assert app.find_windows(managed=False) == [wid]


@pytest.mark.parametrize("href, target, modifier", [
    ("https://elsewhere.test/new?x=1", "_blank", None),
    ("https://elsewhere.test/new?x=1", None, "ctrl"),
    ("https://elsewhere.test/new?x=1", None, "shift"),
    ("https://elsewhere.test/new?x=1", "_blank", "ctrl"),
    ("mailto:someone@elsewhere.test", "_blank", None),
    # The service's own pages too: the window keeps one page, the rest is the browser's.
    ("https://app.velmora.chat/other", "_blank", None),
    ("https://www.velmora.chat/other", None, "ctrl"),
])
def test_new_context_clicks_open_in_the_users_browser(velmora, service, links, href,
                                                      target, modifier):
    app, wid = start(velmora, service, link_page(href, target=target))
    app.click(modifier)
    assert links.wait_opened(1) == [href]
    clicked = service.wait_result("clicked")
    assert clicked["prevented"] is False  # the page keeps the click; the web view hands it out
    assert service.wait_result("still")["href"] == START_URL
    assert_window_stayed(app, wid, service, clicked)
    assert not service.was_requested("/other")
    assert_one_window(app, wid)
    assert links.opened() == [href] and links.fallbacks() == []


# window.open is a new-window request as well: from a click it opens outside, from a script
# on its own (a pop-up) it opens nothing.
POPUP_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>popups</title>
<style>html, body {{ margin: 0; height: 100%; }}
button {{ position: fixed; top: 0; left: 0; right: 0; bottom: 0; }}</style></head>
<body><button>ask</button><script>
function report(name, data) {{
  fetch('/__result/' + name, {{method: 'POST', body: JSON.stringify(data)}});
}}
addEventListener('load', () => {{
  document.querySelector('button').focus();
  const unasked = window.open('https://elsewhere.test/popup');
  report('ready', {{href: location.href, unasked: unasked === null}});
  setTimeout(() => report('still', {{href: location.href}}), 1000);
}});
document.querySelector('button').addEventListener('click', () => {{
  const w = window.open('{href}', '_blank');
  report('clicked', {{href: location.href, got_window: w !== null}});
}});
</script></body></html>"""


def test_window_open_from_a_click_opens_outside_and_a_popup_opens_nothing(velmora, service,
                                                                           links):
    service.page("/", POPUP_PAGE.format(href="https://elsewhere.test/asked"), host="app.velmora.chat")
    app = velmora.launch()
    wid = app.wait_window(timeout=30)
    assert service.wait_result("ready", timeout=30) == {"href": START_URL, "unasked": True}
    assert service.wait_result("still")["href"] == START_URL
    assert links.attempts() == []  # the pop-up without a gesture
    app.click()
    assert links.wait_opened(1) == ["https://elsewhere.test/asked"]
    assert service.wait_result("clicked") == {"href": START_URL, "got_window": False}
    assert_one_window(app, wid)
    assert links.opened() == ["https://elsewhere.test/asked"]


def test_blank_link_with_another_scheme_keeps_its_default_action(velmora, service,
                                                                 links):
    app, wid = start(velmora, service, link_page("about:blank#x", target="_blank"))
    app.click()
    clicked = service.wait_result("clicked")
    assert clicked["prevented"] is False
    assert_window_stayed(app, wid, service, clicked)
    assert links.attempts() == []


# Openbox takes Alt-clicks and Xvfb's keymap has no Meta modifier, so the page clicks its
# own link with the modifier set; link activation treats that click like a real one.
@pytest.mark.parametrize("modifier", ["metaKey", "altKey"])
def test_meta_or_alt_click_is_left_to_the_navigation_decision(velmora, service, links, modifier):
    clicker = ("<script>addEventListener('load', () => document.querySelector('a').dispatchEvent("
               "new MouseEvent('click', {bubbles: true, cancelable: true, composed: true, "
               f"button: 0, {modifier}: true}})));</script>")
    app, wid = start(velmora, service, link_page("https://elsewhere.test/mod", target="_blank",
                                                 extra=clicker))
    clicked = service.wait_result("clicked")
    assert clicked["prevented"] is False, json.dumps(clicked)
    assert clicked["meta" if modifier == "metaKey" else "alt"] is True
    assert_window_stayed(app, wid, service, clicked)
    assert links.attempts() == []  # a new-window request made by a script, not the user
    assert_one_window(app, wid)


# A script's click is no user gesture: the navigation it starts is refused, nothing opens.
def test_script_made_click_on_a_foreign_link_opens_nothing(velmora, service, links):
    clicker = ("<script>addEventListener('load', () => document.querySelector('a').dispatchEvent("
               "new MouseEvent('click', {bubbles: true, cancelable: true, button: 0, "
               "metaKey: true})));</script>")
    app, wid = start(velmora, service, link_page("https://elsewhere.test/meta", extra=clicker))
    clicked = service.wait_result("clicked")
    assert clicked["prevented"] is False and clicked["meta"] is True
    assert service.wait_result("still")["href"] == START_URL
    assert_window_stayed(app, wid, service, clicked)
    assert links.attempts() == [] and links.fallbacks() == []
