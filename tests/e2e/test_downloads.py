"""Files the page downloads: saved in the user's download directory under a name of their
own, never overwriting, never where the page says, and announced with a notification whose
click shows the file in the file manager."""

import os
import subprocess
import urllib.parse

import pytest

from harness import wait_until
from harness.page_steps import STEP_SCRIPT, allow_step

PAGE = """<!doctype html><title>downloads</title><body><script>""" + STEP_SCRIPT + """
function download(href, name) {
  const a = document.createElement('a');
  a.href = href;
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
}
window.addEventListener('load', async () => {
  download('/files/report-1', 'report.pdf');
  await step(1);
  download('/files/report-2', 'report.pdf');
  await step(2);
  // The name comes from the server's header here: a path that climbs out.
  download('/files/escape', '');
  await step(3);
  download('/files/escape-attribute', '../../escape-attribute.txt');
  report('done', true);
});
</script>"""


def serve_files(service):
    host = "app.velmora.chat"
    service.page("/", PAGE, host=host)
    for path, body in (("/files/report-1", b"%PDF first"), ("/files/report-2", b"%PDF second")):
        service.page(path, body, host=host, content_type="application/pdf",
                     headers={"Content-Disposition": 'attachment; filename="report.pdf"'})
    service.page("/files/escape", b"climbed", host=host, content_type="application/octet-stream",
                 headers={"Content-Disposition": 'attachment; filename="../../escape.txt"'})
    service.page("/files/escape-attribute", b"climbed too", host=host,
                 content_type="application/octet-stream")


def files_in(path):
    return sorted(os.listdir(path)) if os.path.isdir(path) else []


def complete(notifications):
    return [c for c in notifications.calls() if c["summary"] == "Download complete"]


def every_file_under(root):
    return {os.path.join(d, f) for d, _dirs, files in os.walk(root) for f in files}


def test_two_downloads_of_one_name_both_arrive_and_climbing_names_stay_inside(
        velmora, service, notifications, file_manager, home):
    serve_files(service)
    downloads = os.path.join(home.home, "Downloads")
    app = velmora.launch()

    wait_until(lambda: files_in(downloads) == ["report.pdf"], 30, "the first download")
    allow_step(service, 1)
    wait_until(lambda: files_in(downloads) == ["report (1).pdf", "report.pdf"], 20,
               "the second download under its own name")
    with open(os.path.join(downloads, "report.pdf"), "rb") as f:
        assert f.read() == b"%PDF first"
    with open(os.path.join(downloads, "report (1).pdf"), "rb") as f:
        assert f.read() == b"%PDF second"

    calls = wait_until(lambda: len(complete(notifications)) >= 2 and complete(notifications), 10,
                       "two download notifications")
    assert [c["body"] for c in calls] == ["report.pdf", "report (1).pdf"]
    assert all(c["app_name"] == "Velmora" for c in calls)

    # A click on the notification shows the file in the file manager, with the token the
    # server gave for the click, so that the file manager may come forward.
    notifications.invoke_action(calls[1]["id"], "default", token="download-click-7")
    shown = wait_until(file_manager.calls, 10, "the file manager to be asked")
    assert [c["method"] for c in shown] == ["ShowItems"]
    assert shown[0]["startup_id"] == "download-click-7"
    assert [urllib.parse.unquote(u) for u in shown[0]["uris"]] == [
        "file://" + os.path.join(downloads, "report (1).pdf")]

    # One at a time: a download started by a link is a navigation until the engine turns it
    # into a download, and a second link click in that moment replaces the first.
    allow_step(service, 2)
    wait_until(lambda: "escape.txt" in files_in(downloads), 20,
               "the download named by the server's header")
    allow_step(service, 3)
    wait_until(lambda: "escape-attribute.txt" in files_in(downloads), 20,
               "the download named by the link's attribute")
    service.wait_result("done")
    names = files_in(downloads)
    assert names == ["escape-attribute.txt", "escape.txt", "report (1).pdf", "report.pdf"], names
    # Nothing landed anywhere else in the test's tree, and no partial file is left.
    escaped = [p for p in every_file_under(home.root)
               if "escape" in os.path.basename(p) and os.path.dirname(p) != downloads]
    assert escaped == []
    assert app.running


def test_the_desktops_download_directory_is_used_when_it_names_one(velmora, service,
                                                                   notifications, home):
    incoming = os.path.join(home.home, "Incoming")
    os.makedirs(home.config, exist_ok=True)
    with open(os.path.join(home.config, "user-dirs.dirs"), "w") as f:
        f.write('XDG_DOWNLOAD_DIR="$HOME/Incoming"\n')
    serve_files(service)
    velmora.launch()
    wait_until(lambda: files_in(incoming) == ["report.pdf"], 30, "the download in the desktop's directory")
    assert not os.path.exists(os.path.join(home.home, "Downloads", "report.pdf"))
    wait_until(lambda: complete(notifications), 10, "the notification")


CUT_PAGE = """<!doctype html><title>cut</title><body><script>""" + STEP_SCRIPT + """
window.addEventListener('load', async () => {
  const a = document.createElement('a');
  a.href = '/files/cut';
  a.download = 'minutes.pdf';
  document.body.appendChild(a);
  a.click();
  report('clicked', true);
});
</script>"""


def test_a_download_the_server_drops_halfway_leaves_no_file_and_says_it_failed(
        velmora, service, notifications, home):
    host = "app.velmora.chat"
    service.page("/", CUT_PAGE, host=host)
    service.page("/files/cut", b"%PDF" + b"x" * 200_000, host=host,
                 content_type="application/pdf", cut_after=4_000,
                 headers={"Content-Disposition": 'attachment; filename="minutes.pdf"'})
    downloads = os.path.join(home.home, "Downloads")
    app = velmora.launch()
    service.wait_result("clicked", timeout=30)

    failed = wait_until(
        lambda: [c for c in notifications.calls() if c["summary"] == "Download failed"], 20,
        "the failed-download notification")
    assert [c["body"] for c in failed] == ["minutes.pdf"]
    assert complete(notifications) == []
    # Neither the partial file nor a file under the final name is left behind.
    assert files_in(downloads) == []
    assert app.running


FULL_PAGE = """<!doctype html><title>full</title><body><script>""" + STEP_SCRIPT + """
function download(href) {
  const a = document.createElement('a');
  a.href = href;
  a.download = '';
  document.body.appendChild(a);
  a.click();
  a.remove();
}
window.addEventListener('load', async () => {
  download('/files/small');
  await step(1);
  download('/files/announced');
  await step(2);
  download('/files/unannounced');
  report('done', true);
});
</script>"""


@pytest.fixture
def small_download_dir(home):
    """~/Downloads on a file system of its own, 4 MiB in all (this test's mount namespace)."""
    downloads = os.path.join(home.home, "Downloads")
    os.makedirs(downloads)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m,mode=0755", "velmora-e2e-full", downloads],
                   check=True)
    yield downloads
    subprocess.run(["umount", "-l", downloads], check=True)


def test_a_download_that_would_fill_the_disk_fails_saying_so_and_leaves_nothing(
        velmora, service, notifications, small_download_dir):
    host = "app.velmora.chat"
    service.page("/", FULL_PAGE, host=host)
    attachment = lambda name: {"Content-Disposition": f'attachment; filename="{name}"'}
    service.page("/files/small", b"fits", host=host, content_type="application/octet-stream",
                 headers=attachment("small.txt"))
    # Announced as larger than the whole file system: refused before a byte is written.
    service.page("/files/announced", b"a" * 6_000_000, host=host,
                 content_type="application/octet-stream", headers=attachment("announced.bin"))
    # Of unknown size until it has filled the disk: stopped as it nears the end of the space.
    service.page("/files/unannounced", b"u" * 6_000_000, host=host, unsized=True,
                 content_type="application/octet-stream", headers=attachment("unannounced.bin"))
    downloads = small_download_dir
    app = velmora.launch()
    wait_until(lambda: files_in(downloads) == ["small.txt"], 30, "the small download")

    def no_space():
        return [c["body"] for c in notifications.calls()
                if c["summary"] == "Download failed: not enough disk space"]

    allow_step(service, 1)
    wait_until(lambda: no_space() == ["announced.bin"], 20, "the announced download refused")
    allow_step(service, 2)
    service.wait_result("done")
    try:
        wait_until(lambda: no_space() == ["announced.bin", "unannounced.bin"], 30,
                   "the unannounced download stopped")
    except AssertionError as e:
        shown = [(c["summary"], c["body"]) for c in notifications.calls()]
        raise AssertionError(f"{e}; notifications: {shown}; files: {files_in(downloads)}") from None
    # Nothing of either is left, and the disk has its space back.
    wait_until(lambda: files_in(downloads) == ["small.txt"], 10, "the partial file to go")
    assert os.statvfs(downloads).f_bavail * os.statvfs(downloads).f_frsize > 3_000_000
    assert [c["body"] for c in complete(notifications)] == ["small.txt"]
    assert app.running
