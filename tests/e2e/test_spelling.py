"""Spelling is checked in text fields, in the languages the user's locale names."""

import os
import time

import pytest

from harness import wait_until

START_URL = "https://app.velmora.chat/"
TYPED = "Thiss sentense iss mispeled "

# Two fields with the same words in the same font: the first is checked and gets what the
# user types, the second is marked spellcheck="false" and is filled by the page. Only the
# engine's spelling marks can make the first one's pixels red.
PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>spelling</title>
<style>html, body { margin: 0; background: #fff; }
textarea { position: fixed; left: 20px; width: 700px; height: 70px; border: 0; outline: 0;
  resize: none; padding: 0; font: 28px sans-serif; color: #000; background: #fff;
  caret-color: transparent; }
#checked { top: 20px; } #plain { top: 140px; }</style></head>
<body><textarea id="checked" spellcheck="true"></textarea>
<textarea id="plain" spellcheck="false"></textarea><script>
function report(name, data) {
  fetch('/__result/' + name, {method: 'POST', body: JSON.stringify(data)});
}
const checked = document.getElementById('checked');
checked.addEventListener('input', () => {
  if (checked.value === %TYPED%) {
    document.getElementById('plain').value = checked.value;
    report('typed', {ratio: devicePixelRatio});
  }
});
addEventListener('load', () => { checked.focus(); report('ready', {href: location.href}); });
</script></body></html>""".replace("%TYPED%", repr(TYPED))


def read_ppm(path):
    """(width, height, rgb bytes) of a binary PPM as ImageMagick writes it."""
    with open(path, "rb") as f:
        data = f.read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    assert fields[0] == b"P6" and fields[3] == b"255", fields
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[pos + 1:pos + 1 + width * height * 3]


def red_pixels(image, top, bottom, left=20, right=720):
    width, height, rgb = image
    count = 0
    for y in range(top, min(bottom, height)):
        row = y * width * 3
        for x in range(left, min(right, width)):
            r, g, b = rgb[row + 3 * x:row + 3 * x + 3]
            if r > 150 and r - g > 80 and r - b > 80:
                count += 1
    return count


def typed_marks(app, service):
    """Types the misspelt words into the focused field; (red pixels under the checked field,
    red pixels under the plain one) once the page has them, as a function to ask again."""
    app.type_text(TYPED)
    ratio = service.wait_result("typed")["ratio"]
    shot = os.path.join(os.path.dirname(app.log_path), f"spelling-{app.pid}.ppm")

    def count():
        app.screenshot_window(shot)
        image = read_ppm(shot)
        checked = red_pixels(image, int(20 * ratio), int(90 * ratio))
        plain = red_pixels(image, int(140 * ratio), int(210 * ratio))
        return checked, plain

    return count


def wait_marks(count):
    checked, plain = wait_until(lambda: (lambda c: c[0] > 0 and c)(count()), 10,
                                "spelling marks under the typed words")
    assert plain == 0


@pytest.mark.parametrize("lang, language, marked", [
    ("en_US.UTF-8", None, True),
    # Languages without an installed dictionary are skipped; English is still checked.
    ("en_US.UTF-8", "xx_YY:de_CH", True),
    # The C locale names no language: nothing is checked.
    ("C.UTF-8", None, False),
])
def test_misspelled_words_are_marked_in_the_users_language(velmora, service, lang,
                                                          language, marked):
    service.page("/", PAGE, host="app.velmora.chat")
    app = velmora.launch(env={"LANG": lang, "LANGUAGE": language, "LC_ALL": None,
                              "LC_MESSAGES": None})
    app.wait_window(timeout=30)
    assert service.wait_result("ready", timeout=30)["href"] == START_URL
    count = typed_marks(app, service)
    if marked:
        wait_marks(count)
    else:
        time.sleep(2)  # as long as the marks take to show in the cases above, and more
        assert count() == (0, 0)


# The dictionaries are only held while the window is shown: a window shown again, or shown
# for the first time after a hidden start, checks spelling as before.
@pytest.mark.parametrize("hidden_start", [False, True], ids=["hidden-then-shown", "started-hidden"])
def test_spelling_is_checked_in_a_window_shown_again(velmora, service, hidden_start):
    service.page("/", PAGE, host="app.velmora.chat")
    env = {"LANG": "en_US.UTF-8", "LANGUAGE": None, "LC_ALL": None, "LC_MESSAGES": None}
    app = velmora.launch(args=["--hidden"] if hidden_start else [], env=env)
    assert service.wait_result("ready", timeout=30)["href"] == START_URL
    if not hidden_start:
        app.wait_window(timeout=30)
        app.close()
        wait_until(lambda: not app.is_viewable(), 10, "the window to be hidden")

    second = velmora.launch(env=env)
    assert second.wait_exit(timeout=15) == 0
    app.wait_window(timeout=15)
    wait_until(lambda: app.is_viewable(), 10, "the window to be shown")
    wait_marks(typed_marks(app, service))
