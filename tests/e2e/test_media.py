"""Video and WebRTC work with the engine settings the program picks for the machine: a
canvas stream plays in a <video> element, directly and sent through a pair of peer
connections."""

import pytest

# A canvas stream goes into a <video> element, directly or out through one peer connection
# and back through a second, and the element must then show frames of the canvas's size
# and colour. Reports what it saw, or the first error.
LOOPBACK_PAGE = """<!doctype html><meta charset="utf-8"><title>media</title>
<body style="margin:0"><canvas id="c" width="320" height="240"></canvas>
<video id="v" autoplay muted playsinline></video>
<script>
function report(data) {
  return fetch('/__result/media', {method: 'POST', body: JSON.stringify(data)});
}
async function run() {
  const canvas = document.getElementById('c');
  const ctx = canvas.getContext('2d');
  let frame = 0;
  setInterval(() => {
    ctx.fillStyle = 'rgb(0, 160, 0)';
    ctx.fillRect(0, 0, 320, 240);
    ctx.fillStyle = 'white';
    ctx.fillRect((frame++ * 7) % 300, 10, 10, 10);
  }, 40);
  const stream = canvas.captureStream(25);
  const video = document.getElementById('v');
  let connection = null;
  if (location.hash === '#direct') {
    video.srcObject = stream;
  } else {
    if (typeof RTCPeerConnection === 'undefined') return report({no_rtc: true});
    connection = await loopback(stream, video);
  }
  const deadline = Date.now() + 20000;
  while (Date.now() < deadline) {
    if (video.videoWidth > 0 && video.currentTime > 0.5) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  // What the element shows, read back through a canvas.
  const probe = document.createElement('canvas');
  probe.width = 16; probe.height = 16;
  const pctx = probe.getContext('2d');
  pctx.drawImage(video, 0, 100, 16, 16, 0, 0, 16, 16);
  const px = Array.from(pctx.getImageData(8, 8, 1, 1).data);
  report({width: video.videoWidth, height: video.videoHeight, time: video.currentTime,
          connection: connection && connection.connectionState, pixel: px});
}
async function loopback(stream, video) {
  const a = new RTCPeerConnection(), b = new RTCPeerConnection();
  a.onicecandidate = (e) => e.candidate && b.addIceCandidate(e.candidate);
  b.onicecandidate = (e) => e.candidate && a.addIceCandidate(e.candidate);
  b.ontrack = (e) => { video.srcObject = e.streams[0]; };
  stream.getTracks().forEach((t) => a.addTrack(t, stream));
  await a.setLocalDescription(await a.createOffer());
  await b.setRemoteDescription(a.localDescription);
  await b.setLocalDescription(await b.createAnswer());
  await a.setRemoteDescription(b.localDescription);
  return a;
}
run().catch((e) => report({error: String(e)}));
</script>"""


def play(velmora, service, how):
    # The page picks its path from the fragment; the start URL is compiled in, so a tiny
    # first page moves there.
    service.page("/", f'<!doctype html><script>location.replace("/media#{how}")</script>')
    service.page("/media", LOOPBACK_PAGE)
    velmora.launch().wait_window()
    return service.wait_result("media", timeout=45)


def assert_shows_the_canvas(result):
    assert "error" not in result, result
    assert (result["width"], result["height"]) == (320, 240)
    assert result["time"] > 0.5
    r, g, b, _a = result["pixel"]
    assert g > 100 and r < 60 and b < 60, result["pixel"]  # the canvas's green, decoded


def test_canvas_stream_plays_in_a_video_element(velmora, service):
    assert_shows_the_canvas(play(velmora, service, "direct"))


def test_webrtc_loopback_plays_in_a_video_element(velmora, service):
    result = play(velmora, service, "rtc")
    if result.get("no_rtc"):
        pytest.skip("this WebKit build has no WebRTC (no RTCPeerConnection)")
    assert_shows_the_canvas(result)
    assert result["connection"] == "connected"


# ---- camera and microphone: only the service's own top document, and always shown ----

import os
import subprocess

from harness import wait_until
from harness.page_steps import STEP_SCRIPT, allow_step

MOCK_CAPTURE_SOURCE = os.path.join(os.path.dirname(__file__), "fixtures", "mock_capture.c")

# Asks for camera and microphone from the given window's own navigator and reports the
# outcome under `name`; the stream is kept so the devices stay in use.
CAPTURE_HELPERS = STEP_SCRIPT + """
async function capture(name) {
  let outcome;
  try {
    window.stream = await navigator.mediaDevices.getUserMedia({audio: true, video: true});
    outcome = {state: 'granted', tracks: window.stream.getTracks().length};
  } catch (e) {
    outcome = {state: 'refused', name: e.name};
  }
  await report(name, outcome);
}
"""

FRAME_PAGE = "<!doctype html><title>framed</title><script>" + CAPTURE_HELPERS + """
capture('same-origin-frame');
</script>"""

SRCDOC = ("<script>" + CAPTURE_HELPERS.replace("\"", "&quot;") +
          "capture('srcdoc-frame');</script>")

CAPTURE_PAGE = ("<!doctype html><title>call</title><body>call<script>" + CAPTURE_HELPERS + """
addEventListener('load', async () => {
  await step(1);
  await capture('top');
  await step(2);
  for (const track of window.stream.getTracks()) track.stop();
  await report('stopped', true);
  await step(3);
  location.href = 'https://www.velmora.chat/call';
});
</script>
<iframe src="/framed"></iframe>
<iframe srcdoc=\"""" + SRCDOC + """\"></iframe>""")

WWW_PAGE = "<!doctype html><title>www</title><script>" + CAPTURE_HELPERS + """
addEventListener('load', () => capture('www'));
</script>"""


@pytest.fixture
def mock_capture(home):
    """A library that gives the engine its own stand-in camera and microphone."""
    library = os.path.join(home.root, "mock_capture.so")
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "webkit2gtk-4.1"],
                           capture_output=True, text=True, check=True).stdout.split()
    subprocess.run(["gcc", "-shared", "-fPIC", "-o", library, MOCK_CAPTURE_SOURCE, *flags,
                    "-ldl"], check=True)
    return {"LD_PRELOAD": library}


def tooltip(item):
    return item.props()["ToolTip"][2]


def test_capture_goes_to_the_app_origin_alone_and_is_shown_while_on(velmora, service, tray,
                                                                   mock_capture):
    service.page("/", CAPTURE_PAGE, host="app.velmora.chat")
    service.page("/framed", FRAME_PAGE, host="app.velmora.chat")
    service.page("/call", WWW_PAGE, host="www.velmora.chat")
    app = velmora.launch(env=mock_capture)
    app.wait_window(timeout=30)
    item = tray.wait_item()
    # Frames of the service's own origin, linked or inline, are refused by the engine.
    assert service.wait_result("same-origin-frame", timeout=30)["state"] == "refused"
    assert service.wait_result("srcdoc-frame", timeout=30)["state"] == "refused"
    assert app.title() == "Velmora"
    assert tooltip(item) == "Velmora"
    plain_icon = item.props()["IconPixmap"]

    allow_step(service, 1)
    assert service.wait_result("top", timeout=30) == {"state": "granted", "tracks": 2}
    wait_until(lambda: app.title() == "Velmora (camera and microphone in use)", 15,
               "the title to show the capture")
    wait_until(lambda: tooltip(item).endswith("camera and microphone in use"), 15,
               "the tray's hover text to show the capture")
    assert item.props()["IconPixmap"] != plain_icon

    allow_step(service, 2)
    assert service.wait_result("stopped", timeout=15) is True
    wait_until(lambda: app.title() == "Velmora", 15, "the title to be plain again")
    wait_until(lambda: tooltip(item) == "Velmora", 15, "the hover text to be plain again")
    assert item.props()["IconPixmap"] == plain_icon

    # The service's www host may be shown in the window, but gets no camera.
    allow_step(service, 3)
    assert service.wait_result("www", timeout=30) == {"state": "refused",
                                                      "name": "NotAllowedError"}
    assert app.title() == "Velmora"
