"""Second launch beside a full start, in one run.

Run inside the end-to-end sandbox, with its fixtures loaded as a plugin:

    tests/e2e/run.sh ../../bench/second_launch.py -s

For each round it times a full start (exec to the window being managed and
viewable), hides that window, then times a second launch (exec to its exit 0)
and the moment the first instance's window is shown again. It prints medians
and the ratio of the second launch to the full start.
"""

import statistics
import time

from harness import wait_until

# The end-to-end fixtures, taken into this module so pytest finds them from outside
# tests/e2e (run.sh runs pytest from there, so both modules import).
from conftest import (_service, display, floor, home, links, sandbox,  # noqa: F401
                      service, session_bus, test_dir, velmora)

ROUNDS = 5
POLL = 0.01


def time_full_start(velmora):
    t0 = time.monotonic()
    app = velmora.launch()
    app.wait_window(timeout=60)  # polls every 50 ms, fine beside starts of a second or more
    wait_until(app.is_viewable, 30, "the window to be viewable", POLL)
    return app, time.monotonic() - t0


def time_second_launch(velmora, first):
    t0 = time.monotonic()
    second = velmora.launch()
    status = second.wait_exit(timeout=60)
    exited = time.monotonic() - t0
    assert status == 0, second.output()
    wait_until(first.is_viewable, 30, "the first instance's window", POLL)
    shown = time.monotonic() - t0
    return exited, shown


def measure_second_launch(velmora, rounds=ROUNDS):
    """Returns {"full_start": [...], "second_exit": [...], "window_shown": [...]} in seconds."""
    figures = {"full_start": [], "second_exit": [], "window_shown": []}
    for _ in range(rounds):
        first, full = time_full_start(velmora)
        first.close()
        wait_until(lambda: not first.is_viewable(), 10, "the window to hide", POLL)
        exited, shown = time_second_launch(velmora, first)
        figures["full_start"].append(full)
        figures["second_exit"].append(exited)
        figures["window_shown"].append(shown)
        first.kill()
    return figures


def report(figures):
    med = {k: statistics.median(v) for k, v in figures.items()}
    lines = [f"{k:>13}: median {med[k]:.3f}s  runs {', '.join(f'{x:.3f}' for x in v)}"
             for k, v in figures.items()]
    lines.append(f"second launch to exit / full start: {med['second_exit'] / med['full_start']:.2f}")
    lines.append(f"window shown after second launch / full start: "
                 f"{med['window_shown'] / med['full_start']:.2f}")
    return "\n".join(lines)


def test_bench_second_launch(velmora, service):
    print("\n" + report(measure_second_launch(velmora)))
