"""The demo: Velmora against the stand-in service, with a screenshot.

Run through scripts/demo.sh, not as part of the test suite. With VELMORA_DEMO_WAIT=1 it
keeps Velmora running until the user quits it (Ctrl+Q or the tray's Quit)."""

import os

DEMO_PAGE = """<!doctype html><html lang="en"><head><meta charset="utf-8"><title>Velmora</title>
<style>
 body{margin:0;font-family:system-ui,sans-serif;display:grid;grid-template-columns:260px 1fr;height:100vh;color:#1d1b26}
 nav{background:#2b1f57;color:#e9e4ff;padding:18px}
 nav h1{font-size:20px;margin:0 0 18px} nav div{padding:8px 10px;border-radius:6px;margin:2px 0}
 nav .on{background:#6d3fd9}
 main{display:flex;flex-direction:column} header{padding:16px 22px;border-bottom:1px solid #e4e0ee;font-weight:600}
 .log{flex:1;padding:22px;display:flex;flex-direction:column;gap:14px;background:#faf9fd}
 .m{max-width:60%;padding:10px 14px;border-radius:14px;background:#fff;box-shadow:0 1px 2px #0002}
 .me{align-self:flex-end;background:#6d3fd9;color:#fff}
 footer{padding:14px 22px;border-top:1px solid #e4e0ee} footer input{width:100%;padding:10px;border:1px solid #d5cfe6;border-radius:8px;font:inherit}
</style></head><body>
<nav><h1>Velmora</h1><div class="on"># general</div><div># design</div><div># releases</div><div>Ana Souza</div><div>Kenji Mori</div></nav>
<main><header># general</header>
<div class="log">
 <div class="m"><b>Ana</b><br>The desktop build is out — it lives in the tray now.</div>
 <div class="m me">Installed. Closing the window really just hides it.</div>
 <div class="m"><b>Kenji</b><br>And notifications come through natively. Nice.</div>
</div>
<footer><input placeholder="Message #general"></footer></main>
<script>addEventListener('load', () => fetch('/__result/load', {method: 'POST', body: JSON.stringify({href: location.href})}));</script>
</body></html>"""


def test_show_velmora(velmora, service, display):
    service.page("/", DEMO_PAGE)
    app = velmora.launch()
    service.wait_result("load", timeout=60)
    # A Wayland compositor other than sway offers no way to look at windows from outside.
    can_query = getattr(display, "lane", "x11") == "x11" or getattr(display, "ipc", None)
    if can_query:
        app.wait_window(timeout=30)
        app.wait_geometry(lambda g: g[2] > 0)
    shot = os.environ.get("VELMORA_DEMO_SHOT")
    if shot:
        import time
        time.sleep(float(os.environ.get("VELMORA_DEMO_SETTLE", "5")))  # let the page paint
        try:
            app.screenshot(shot)
            print(f"screenshot saved to {shot}")
        except RuntimeError as e:  # grim needs a compositor with wlroots' screencopy
            print(f"no screenshot on this display: {e}")
    if os.environ.get("VELMORA_DEMO_WAIT") == "1":
        print("Velmora is running; quit it with Ctrl+Q in its window.")
        app.wait_exit(timeout=24 * 3600)
