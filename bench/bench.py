"""The benchmarks. Run them with bench/run.sh, which builds the subjects and starts this
inside the end-to-end sandbox (tests/e2e/run.sh --exec), so every subject loads the same
stand-in page over HTTPS from the same local service.

Every figure is measured on its subjects side by side in one run, in a shuffled order per
round, and reported as the median of the rounds with the spread (min-max) and the ratio
to the figure's baseline (the floor, a full start or the raw echo). Nothing here asserts
a time; a figure that cannot be measured prints "n/a" and why.
"""

import argparse
import os
import random
import signal
import statistics
import subprocess
import sys
import threading
import time

from harness import Timeout, process_table, stat_fields, wait_until
from harness import sandbox as sandbox_mod
from harness.app import Launcher
from harness.bus import SessionBus
from harness.display import Display
from harness.portal import PREFER_DARK, DesktopPortal
from harness.service import LOAD_BEACON, Service

START_URL = "https://app.velmora.chat/"
CHROMIUM = "/usr/bin/chromium"
EPIPHANY = "/usr/bin/epiphany"

# The start page for the start, memory and idle figures: the stand-in's default load
# beacon, plus a report of the page's visibility, so the idle figure can show that each
# subject's page really saw the window go away.
START_PAGE = LOAD_BEACON.replace("</script>", """
document.addEventListener('visibilitychange', () => {
  fetch('/__result/visibility', {method: 'POST', body: JSON.stringify({hidden: document.hidden})});
});
</script>""")

# Sequential calls for latency, then a burst of calls in flight for throughput. Both
# subjects run the same code; only the call differs.
BRIDGE_PAGE = """<!doctype html><meta charset="utf-8"><title>bridge</title><body>bridge<script>
const WARMUP = %(warmup)d, CALLS = %(calls)d, BURST = %(burst)d;
// The program's bridge answers at most 64 calls in flight per page and fails the rest at
// once, so the burst keeps that many going, each lane starting a call as its last ends.
const IN_FLIGHT = 64;
function report(data) {
  return fetch('/__result/bridge', {method: 'POST', body: JSON.stringify(data)});
}
function pick() {
  const internals = window.__VELMORA_INTERNALS__;
  if (internals && typeof internals.invoke === 'function')
    return ['velmora', () => internals.invoke('plugin:notification|is_permission_granted', {})];
  const handlers = window.webkit && window.webkit.messageHandlers;
  if (handlers && handlers.echo)
    return ['echo', () => handlers.echo.postMessage('ping')];
  return [null, null];
}
async function run() {
  try { await measure(); } catch (e) { report({error: 'a call failed: ' + e}); }
}
async function measure() {
  const [kind, call] = pick();
  if (!call) return report({error: 'the page has no bridge object'});
  let answer;
  try { answer = await call(); } catch (e) { return report({error: 'first call refused: ' + e}); }
  for (let i = 0; i < WARMUP; i++) await call();
  // performance.now() is coarse in WebKit: time each call by itself when the clock
  // resolves it, and always report batch times too.
  const lat = [];
  for (let i = 0; i < CALLS; i++) {
    const t = performance.now();
    await call();
    lat.push(performance.now() - t);
  }
  // Means of 10-call batches: what is left when the clock is too coarse for one call.
  const batch = [];
  for (let i = 0; i < CALLS / 10; i++) {
    const t = performance.now();
    for (let j = 0; j < 10; j++) await call();
    batch.push((performance.now() - t) / 10);
  }
  const t0 = performance.now();
  let started = 0;
  async function lane() {
    while (started < BURST) {
      started++;
      await call();
    }
  }
  await Promise.all(Array.from({length: Math.min(IN_FLIGHT, BURST)}, lane));
  const burstMs = performance.now() - t0;
  report({kind, answer: String(answer), lat, batch, burstMs, burst: BURST,
          resolution: clockResolution()});
}
function clockResolution() {
  let best = Infinity;
  for (let i = 0; i < 20; i++) {
    const a = performance.now(); let b = a;
    while (b === a) b = performance.now();
    best = Math.min(best, b - a);
  }
  return best;
}
window.addEventListener('load', () => setTimeout(run, 200));
</script>"""


# ---------------------------------------------------------------- measurement helpers


class TimedService(Service):
    """The stand-in service, with the arrival time of every posted result."""

    def reset(self):
        super().reset()
        self.arrivals = []

    def _post_result(self, name, host, data):
        with self._lock:
            self.arrivals.append((name, time.monotonic()))
        super()._post_result(name, host, data)

    def wait_arrival(self, name, after, timeout):
        """Monotonic time of the first `name` result that arrived after `after`."""
        def arrived():
            with self._lock:
                return next((t for n, t in self.arrivals if n == name and t >= after), None)
        return wait_until(arrived, timeout, f"a {name!r} result", interval=0.01)


def process_tree(root):
    """Pids of `root`, its descendants and anything else in its session (helpers that
    re-parent themselves, such as crash handlers, stay in the launcher's session)."""
    table = process_table()
    tree = {root} if root in table else set()
    sid = table.get(root, (0, None, ""))[1]
    tree |= {pid for pid, (_ppid, s, _c) in table.items() if s == sid and sid == root}
    grew = True
    while grew:
        grew = False
        for pid, (ppid, _s, _c) in table.items():
            if ppid in tree and pid not in tree:
                tree.add(pid)
                grew = True
    return {pid: table[pid][2] for pid in tree}


# Processes of a tree whose memory could not be read ("comm (pid): why"), so a figure
# that misses part of its tree says so instead of coming out small.
UNREADABLE = []


def pss_kib(pid, comm=""):
    """{"Pss": total, "Pss_Anon": ..., "Pss_File": ...} of one process, in KiB."""
    out = {}
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                key = line.split(":", 1)[0]
                if key in ("Pss", "Pss_Anon", "Pss_File", "Pss_Shmem"):
                    out[key] = int(line.split()[1])
    except (OSError, ValueError) as e:
        # A process that ended between listing and reading has no memory left to count.
        if os.path.exists(f"/proc/{pid}"):
            UNREADABLE.append(f"{comm} ({pid}): {e}")
    return out


# What each process of a tree is for, so subjects whose processes are named differently
# (the floor's UI process is velmora-floor, Velmora's velmora) compare part by part.
ROLES = ("UI", "web", "network", "sandbox", "other")


def role_of(pid, comm, root):
    if pid == root:
        return "UI"
    if comm.startswith("WebKitWebProces"):
        return "web"
    if comm.startswith("WebKitNetworkPr"):
        return "network"
    if comm in ("bwrap", "xdg-dbus-proxy"):
        return "sandbox"
    return "other"


def tree_pss_mib(root):
    """Summed PSS of the whole tree in MiB, PSS per process name (with the anonymous part
    under "<name> anon") and PSS per role (ROLES; a role's processes summed)."""
    by_name = {}
    by_role = {}
    for pid, comm in process_tree(root).items():
        pss = pss_kib(pid, comm)
        by_name[comm] = by_name.get(comm, 0) + pss.get("Pss", 0)
        by_name[comm + " anon"] = by_name.get(comm + " anon", 0) + pss.get("Pss_Anon", 0)
        role = role_of(pid, comm, root)
        by_role[role] = by_role.get(role, 0) + pss.get("Pss", 0)
    total = sum(v for k, v in by_name.items() if not k.endswith(" anon"))
    return (total / 1024, {k: v / 1024 for k, v in by_name.items()},
            {k: v / 1024 for k, v in by_role.items()})


def cpu_and_switches(pid):
    """(utime+stime in seconds, {tid: voluntary+involuntary context switches})."""
    fields = stat_fields(pid)
    ticks = os.sysconf("SC_CLK_TCK")
    cpu = (int(fields[11]) + int(fields[12])) / ticks
    switches = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                switches[tid] = sum(int(line.split()[1]) for line in f if line.startswith(
                    ("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")))
        except OSError:
            pass
    return cpu, switches


def switches_between(before, after):
    """Context switches of all threads between two readings; a thread started in between
    counts from zero, one that ended in between is lost (its count goes with it)."""
    return sum(n - before.get(tid, 0) for tid, n in after.items())


def watch_switches(pid, seconds, interval=0.1):
    """Reads the threads' context switches every `interval` for `seconds`: {tid: last count
    read}, which keeps a thread that ends on the way (the engine's display-refresh thread
    and its allocator's scavenger end a few seconds after the window hides, at a moment
    that differs from round to round) with all but its last interval's switches, where two
    readings at the ends would lose it whole. Reading /proc wakes no thread of `pid`."""
    seen = {}
    end = time.monotonic() + seconds
    while True:
        try:
            seen.update(cpu_and_switches(pid)[1])
        except OSError:
            pass
        left = end - time.monotonic()
        if left <= 0:
            return seen
        time.sleep(min(interval, left))


def tree_cpu(root):
    """{pid: utime+stime in seconds} over the whole tree."""
    out = {}
    for pid in process_tree(root):
        try:
            fields = stat_fields(pid)
        except OSError:
            continue
        out[pid] = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    return out


def kill_tree(root):
    for _ in range(3):
        pids = process_tree(root)
        if not pids:
            return
        for pid in pids:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        try:
            os.waitpid(root, os.WNOHANG)
        except ChildProcessError:
            pass
        time.sleep(0.2)


class NotAvailable(Exception):
    """A figure this subject cannot give in this build or on this machine; the text says why."""


# ---------------------------------------------------------------- subjects


class Subject:
    def __init__(self, name, binary, args=(), env=None, wm_class=None):
        self.name = name
        self.binary = binary
        self.args = list(args)
        self.env = dict(env or {})
        self.wm_class = wm_class
        self.missing = None if os.access(binary, os.X_OK) else f"no executable at {binary}"

    def argv(self, home, url):
        return [*self.args, url]

    def prepare(self, bench, home):
        """What the desktop around the subject holds for its start; undone by finish()."""

    def finish(self):
        pass

    def hide(self, app):
        """Puts the window away as this subject's user would. The bare windows quit on
        close, so they are minimised: an X unmap from outside leaves GTK's widgets mapped
        and the page never learns it is hidden (document.hidden stays false), while a
        minimised window's page is hidden, as the closed program's is."""
        app.minimize()


class Velmora(Subject):
    def argv(self, home, url):
        return list(self.args)  # the start URL is compiled in

    def hide(self, app):
        app.close()  # the product's close hides the window and keeps the page


class VelmoraWithPortal(Velmora):
    """Velmora on a desktop whose settings portal prefers dark, as GNOME and KDE have it: the
    start with the colour scheme read and applied, beside the start with no portal on the bus.
    The portal double owns its name before the clock starts."""

    def __init__(self, name, binary, portal_args=("--color-scheme", str(PREFER_DARK)), **kwargs):
        super().__init__(name, binary, **kwargs)
        self.portal_args = list(portal_args)
        self.portal = None

    def prepare(self, bench, home):
        self.portal = DesktopPortal(bench.bus, home.root)
        self.portal.start(*self.portal_args)

    def finish(self):
        if self.portal:
            self.portal.stop()
        self.portal = None


class Chromium(Subject):
    # Chromium trusts its own certificate store, not the system bundle that carries the
    # run's test CA; pinning the stand-in's key is the one switch it needs, and it only
    # applies with a --user-data-dir of its own.
    def __init__(self, name, binary, server_cert):
        super().__init__(name, binary)
        self.server_cert = server_cert

    def spki_hash(self):
        der = subprocess.run(
            "openssl x509 -in '%s' -pubkey -noout | openssl pkey -pubin -outform der"
            " | openssl dgst -sha256 -binary | openssl base64" % self.server_cert,
            shell=True, check=True, capture_output=True, text=True).stdout.strip()
        return der

    def argv(self, home, url):
        profile = os.path.join(home.root, "chromium-profile")
        return [f"--app={url}", f"--user-data-dir={profile}", "--no-first-run",
                "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--disable-quic", "--no-sandbox", "--password-store=basic",
                f"--ignore-certificate-errors-spki-list={self.spki_hash()}", *self.args]


class Epiphany(Subject):
    """GNOME Web. Its web-app mode (--application-mode with a WebApp_ profile holding the
    app's desktop file) aborts at start here with "trying to access web app settings
    outside web app mode" (epiphany#713), so this is a private instance with one browser
    window: its header bar and tabs are a little more than a web app has. Web's WebKit
    sandbox starts a D-Bus proxy that cannot run inside our namespaces, so it runs without
    it, as the other WebKit subjects do."""

    def __init__(self, name, binary):
        super().__init__(name, binary, env={"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS": "1",
                                            "GSETTINGS_BACKEND": "memory"})

    def argv(self, home, url):
        profile = os.path.join(home.root, "epiphany-profile")
        os.makedirs(profile, exist_ok=True)
        return ["--private-instance", f"--profile={profile}", url, *self.args]


# ---------------------------------------------------------------- the bench


class Bench:
    def __init__(self, opts):
        self.opts = opts
        self.sandbox = sandbox_mod.Sandbox()
        self.display = Display(self.sandbox.session_dir("display"))
        self.bus = SessionBus(self.sandbox.session_dir("bus"))
        self.service = TimedService(self.sandbox.cert, self.sandbox.key)
        self.rows = []  # (benchmark, subject, unit, values | reason, baseline)
        self.notes = []
        self.started = []

    def close(self):
        for pid in self.started:
            kill_tree(pid)
        self.service.close()
        self.bus.close()
        self.display.close()

    # --- launching

    def launch(self, subject, url=START_URL, home=None, extra_args=()):
        if subject.missing:
            raise NotAvailable(subject.missing)
        home = home or self.sandbox.new_home()
        subject.prepare(self, home)
        launcher = Launcher(subject.binary, self.display, self.bus, home, {}, home.root)
        t0 = time.monotonic()
        app = launcher.launch(args=[*subject.argv(home, url), *extra_args], env=subject.env,
                              wm_class=subject.wm_class)
        self.started.append(app.pid)
        app.home = home
        app.t0 = t0
        app.subject = subject
        return app

    def stop(self, app):
        kill_tree(app.pid)
        if app.running:
            app.kill()
        app.subject.finish()
        if not self.opts.keep:
            app.home.remove()

    def wait_load(self, app, timeout=60):
        try:
            return self.service.wait_arrival("load", app.t0, timeout) - app.t0
        except Timeout:
            tail = app.output()[-600:].strip()
            raise NotAvailable(f"no load beacon within {timeout}s" +
                               (f" ({tail.splitlines()[-1]})" if tail else "")) from None

    # --- figures

    def each_round(self, subjects, page, measure, headers=None, errors=(NotAvailable,)):
        """measure(subject, app) for every subject in every round, in a shuffled order per
        round, each launched against a fresh service serving `page`. Returns {name: why} of
        the subjects that could not be measured; they are skipped from then on."""
        failed = {}
        for _ in range(self.opts.runs):
            for s in random.sample(subjects, len(subjects)):
                if s.name in failed:
                    continue
                self.service.reset()
                self.service.page("/", page, headers=headers)
                app = None
                try:
                    app = self.launch(s)
                    measure(s, app)
                except errors as e:
                    failed[s.name] = str(e)
                finally:
                    if app:
                        self.stop(app)
        return failed

    def read_memory(self, app, subject, when, memory, breakdown, roles=None):
        """The tree's PSS into memory[subject], its parts into breakdown[subject] and, when
        given, its parts by role into roles[subject]."""
        total, parts, by_role = tree_pss_mib(app.pid)
        memory[subject].append(total)
        breakdown[subject].append(parts)
        if roles is not None:
            roles[subject].append(by_role)
        self.dump_maps(app, subject, when)

    def start_and_memory(self, subjects):
        """Exec to the load beacon, then summed PSS of the tree 5 s later."""
        starts = {s.name: [] for s in subjects}
        memory = {s.name: [] for s in subjects}
        breakdown = {s.name: [] for s in subjects}
        shots = {}

        def measure(s, app):
            starts[s.name].append(self.wait_load(app))
            time.sleep(self.opts.settle)
            if self.opts.shots and s.name not in shots:
                shots[s.name] = self.shoot(app, s.name)
            self.read_memory(app, s.name, "load", memory, breakdown)

        failed = self.each_round(subjects, self.opts.page_html or START_PAGE, measure)
        self.compare_shots(shots, next((s.name for s in subjects if isinstance(s, Velmora)), ""))
        for s in subjects:
            self.add("start to load beacon", s.name, "s", failed.get(s.name) or starts[s.name], "floor")
        for s in subjects:
            self.add(f"PSS {self.opts.settle:g} s after load", s.name, "MiB",
                     failed.get(s.name) or memory[s.name], "floor")
        for s in subjects:
            self.add(f"PSS {self.opts.settle:g} s after load, anonymous", s.name, "MiB",
                     failed.get(s.name) or anonymous(breakdown[s.name]), "floor")
            if breakdown[s.name]:
                self.note_breakdown(s.name, "after load", breakdown[s.name])

    def shoot(self, app, name):
        """The subject's window as it looks after load, saved under --shots."""
        os.makedirs(self.opts.shots, exist_ok=True)
        path = os.path.join(self.opts.shots, f"{name}.png")
        app.wait_window(timeout=30)
        self.display.run(["import", "-window", hex(app.window), path])
        return path

    def compare_shots(self, shots, reference):
        """Pixels that differ from the reference subject's shot, for same-sized windows."""
        if reference not in shots:
            return
        for name, path in shots.items():
            if name == reference:
                continue
            result = subprocess.run(["compare", "-metric", "AE", shots[reference], path, "null:"],
                                    capture_output=True, text=True)
            differing = result.stderr.strip().split(" ")[0] or "?"
            if result.returncode > 1:
                differing = f"not comparable ({result.stderr.strip()[:80]})"
            self.notes.append(f"screenshot {name} vs {reference}: {differing} pixels differ")

    def dump_maps(self, app, subject, when):
        """With --dump: each process's smaps at a memory reading, to see where it goes."""
        if not self.opts.dump:
            return
        os.makedirs(self.opts.dump, exist_ok=True)
        for pid, comm in process_tree(app.pid).items():
            try:
                with open(f"/proc/{pid}/smaps") as f:
                    text = f.read()
            except OSError:
                continue
            name = f"{subject}-{when}-{comm}-{pid}.smaps".replace("/", "_")
            with open(os.path.join(self.opts.dump, name), "w") as out:
                out.write(text)

    @staticmethod
    def thread_names(pid):
        names = {}
        for tid in os.listdir(f"/proc/{pid}/task"):
            try:
                with open(f"/proc/{pid}/task/{tid}/comm") as f:
                    names[tid] = f.read().strip()
            except OSError:
                pass
        return names

    def dump_switches(self, app, subject, before, after, names):
        """With --dump: the UI process's context switches while hidden, thread by thread, to
        see who wakes; `names` are read at the start, a thread that ended since is marked."""
        if not self.opts.dump:
            return
        os.makedirs(self.opts.dump, exist_ok=True)
        now = self.thread_names(app.pid)
        lines = []
        for tid, n in sorted(after.items(), key=lambda kv: before.get(kv[0], 0) - kv[1]):
            comm = now.get(tid) or (names.get(tid, "?") + " (ended)")
            lines.append(f"{n - before.get(tid, 0):6d}  {tid}  {comm}\n")
        with open(os.path.join(self.opts.dump, f"{subject}-hidden-{app.pid}.switches"), "w") as out:
            out.writelines(lines)

    def note_breakdown(self, subject, when, samples):
        names = sorted({k for sample in samples for k in sample})

        def part(n):
            values = [sample.get(n, 0) for sample in samples]
            spread = f" ({min(values):.0f}-{max(values):.0f})" if len(values) > 1 else ""
            return f"{n} {statistics.median(values):.0f}{spread}"

        parts = ", ".join(part(n) for n in names)
        self.notes.append(f"{subject} PSS {when} by process (MiB, median (min-max)): {parts}")

    def second_launch(self, velmora):
        """A second launch hands over and exits; time to exit 0, and time until the first
        instance's hidden window is shown again."""
        bench = "second launch"
        exits, shown = [], []
        reason = None
        for _ in range(self.opts.runs):
            self.service.reset()
            self.service.page("/", START_PAGE)
            first = second = None
            try:
                first = self.launch(velmora)
                self.wait_load(first)
                first.wait_window(timeout=30)
                time.sleep(1)
                first.close()
                wait_until(lambda: not first.is_viewable(), 10, "the window to hide")
                launcher = Launcher(velmora.binary, self.display, self.bus, first.home, {},
                                    first.home.root)
                t0 = time.monotonic()
                second = launcher.launch(args=velmora.argv(first.home, START_URL), env=velmora.env)
                self.started.append(second.pid)
                # The exit is caught by a thread blocked in waitpid, not by the polling loop
                # below: one pass of that loop asks the X server about the window, which
                # takes longer than a second launch itself.
                exited = {}

                def wait_for_exit(proc=second.proc):
                    proc.wait()
                    exited["at"] = time.monotonic()

                waiter = threading.Thread(target=wait_for_exit, daemon=True)
                waiter.start()
                t_shown = None
                deadline = t0 + 15
                while time.monotonic() < deadline and ("at" not in exited or t_shown is None):
                    if t_shown is None and first.is_viewable():
                        t_shown = time.monotonic() - t0
                    time.sleep(0.005)
                t_exit = exited["at"] - t0 if "at" in exited else None
                if t_exit is not None and second.proc.returncode != 0:
                    raise NotAvailable(f"the second launch exited {second.proc.returncode}")
                if t_exit is None:
                    raise NotAvailable("the second launch did not exit within 15 s "
                                       "(no single-instance handoff in this build)")
                if t_shown is None:
                    raise NotAvailable("the first window was not shown again within 15 s")
                exits.append(t_exit)
                shown.append(t_shown)
            except NotAvailable as e:
                reason = str(e)
                break
            except Timeout as e:
                reason = str(e)
                break
            finally:
                if second:
                    self.stop_quiet(second)
                if first:
                    self.stop(first)
        self.add(bench + ": exit 0", "velmora", "s", reason or exits, "full start")
        self.add(bench + ": window shown", "velmora", "s", reason or shown, "full start")

    def second_profile(self, velmora, chromium):
        """What a second account costs beside the first: a Velmora profile (a process tree
        of its own) against a second Chromium profile's app window (which the running
        browser opens in its own process). Exec of the second launch to its page's load
        beacon, and the PSS that the trees of both launches hold after it beyond what the
        first held alone, both read once the pages settled."""
        for subject, extra_args in ((velmora, ["--profile", "second"]),
                                    (chromium, ["--profile-directory=Profile 2"])):
            starts, added = [], []
            reason = None
            for _ in range(self.opts.runs):
                self.service.reset()
                self.service.page("/", START_PAGE)
                first = second = None
                try:
                    first = self.launch(subject)
                    self.wait_load(first)
                    time.sleep(self.opts.settle)
                    alone = tree_pss_mib(first.pid)[0]
                    second = self.launch(subject, home=first.home, extra_args=extra_args)
                    starts.append(self.wait_load(second))
                    time.sleep(self.opts.settle)
                    # A second Chromium launch hands its window to the running browser and
                    # exits; what it costs is then in the first tree.
                    both = tree_pss_mib(first.pid)[0] + (
                        tree_pss_mib(second.pid)[0] if second.running else 0)
                    added.append(both - alone)
                except (NotAvailable, Timeout) as e:
                    reason = str(e)
                    break
                finally:
                    if second:
                        self.stop_quiet(second)
                    if first:
                        self.stop(first)
            self.add("second profile: start to load beacon", subject.name, "s",
                     reason or starts, chromium.name)
            self.add("second profile: PSS added", subject.name, "MiB", reason or added,
                     chromium.name)

    def stop_quiet(self, app):
        kill_tree(app.pid)
        if app.running:
            app.kill()

    def bridge(self, velmoras, echo):
        """Velmora's page bridge (each of `velmoras`: the build under test, earlier builds and
        variants) against the raw echo, all in the same rounds."""
        # The burst runs long enough (10 000 calls, a fraction of a second) that a moment's
        # load on the machine does not decide its rate.
        calls, burst, warmup = (200, 100, 20) if self.opts.quick else (2000, 10000, 200)
        page = BRIDGE_PAGE % {"calls": calls, "burst": burst, "warmup": warmup}
        out = {s.name: {"p50": [], "p99": [], "cps": []} for s in (*velmoras, echo)}
        resolution = []

        def measure(s, app):
            try:
                data = self.service.wait_result("bridge", timeout=120)
            except AssertionError:
                raise NotAvailable("the bridge page reported nothing") from None
            if "error" in data:
                raise NotAvailable(data["error"])
            coarse = data["resolution"] > 0.05
            lat = sorted(data["batch"] if coarse else data["lat"])
            out[s.name]["p50"].append(percentile(lat, 50))
            out[s.name]["p99"].append(percentile(lat, 99))
            out[s.name]["cps"].append(data["burst"] / (data["burstMs"] / 1000))
            resolution.append(data["resolution"])

        # Cross-origin isolation buys the page a finer performance.now().
        failed = self.each_round([*velmoras, echo], page, measure,
                                 headers={"Cross-Origin-Opener-Policy": "same-origin",
                                          "Cross-Origin-Embedder-Policy": "require-corp"})
        for key, unit, label in (("p50", "ms", "p50"), ("p99", "ms", "p99"),
                                 ("cps", "calls/s", "calls per second")):
            for s in (*velmoras, echo):
                self.add(f"bridge round trip {label}", s.name, unit,
                         failed.get(s.name) or out[s.name][key], echo.name)
        if resolution:
            if max(resolution) > 0.05:
                self.notes.append(f"bridge: the page clock resolves only {max(resolution):.3f} ms, "
                                  "so p50/p99 are of 10-call batch means, not single calls")
            else:
                self.notes.append(f"bridge: per-call latencies, clock resolution "
                                  f"{max(resolution) * 1000:.0f} us")

    def idle_hidden(self, subjects):
        """The window closed to the background for a while: CPU time and context switches
        of the UI process, and the tree's PSS at the end."""
        idle = self.opts.idle
        cpu = {s.name: [] for s in subjects}
        switches = {s.name: [] for s in subjects}
        living = {s.name: [] for s in subjects}  # threads still there at the end only
        memory = {s.name: [] for s in subjects}
        breakdown = {s.name: [] for s in subjects}
        roles = {s.name: [] for s in subjects}
        hidden_seen = {s.name: [] for s in subjects}
        tree_cpu_ms = {s.name: [] for s in subjects}

        def measure(s, app):
            self.wait_load(app)
            app.wait_window(timeout=30)
            time.sleep(self.opts.settle)
            s.hide(app)
            wait_until(lambda: not app.is_viewable() or app.is_minimized(), 10,
                       "the window to hide")
            c0, w0 = cpu_and_switches(app.pid)
            names = self.thread_names(app.pid) if self.opts.dump else {}
            t0 = tree_cpu(app.pid)
            seen = watch_switches(app.pid, idle)
            c1, w1 = cpu_and_switches(app.pid)
            seen.update(w1)
            self.dump_switches(app, s.name, w0, seen, names)
            t1 = tree_cpu(app.pid)
            tree_cpu_ms[s.name].append(sum(t1.get(p, 0) - t0.get(p, 0) for p in t1) * 1000)
            self.read_memory(app, s.name, "hidden", memory, breakdown, roles)
            cpu[s.name].append((c1 - c0) * 1000)
            switches[s.name].append(switches_between(w0, seen))
            living[s.name].append(switches_between(w0, w1))
            hidden_seen[s.name].append(any(v.get("hidden") for v in
                                           self.service.results("visibility")))

        failed = self.each_round(subjects, START_PAGE, measure, errors=(NotAvailable, Timeout))
        for title, unit, data in ((f"hidden {idle:g} s: UI CPU time", "ms", cpu),
                                  (f"hidden {idle:g} s: UI context switches", "", switches),
                                  (f"hidden {idle:g} s: UI context switches, threads left at "
                                   "the end", "", living),
                                  (f"hidden {idle:g} s: tree CPU time", "ms", tree_cpu_ms),
                                  (f"hidden {idle:g} s: PSS", "MiB", memory)):
            for s in subjects:
                self.add(title, s.name, unit, failed.get(s.name) or data[s.name], "floor")
        for s in subjects:
            self.add(f"hidden {idle:g} s: PSS, anonymous", s.name, "MiB",
                     failed.get(s.name) or anonymous(breakdown[s.name]), "floor")
        # Each process's own median and spread over the rounds: a process that trims in
        # some rounds and not in others shows as a wide spread here, not as a median only.
        for role in ROLES:
            if not any(r.get(role) for rs in roles.values() for r in rs):
                continue
            for s in subjects:
                self.add(f"hidden {idle:g} s: PSS, {role} process", s.name, "MiB",
                         failed.get(s.name) or [r.get(role, 0) for r in roles[s.name]], "floor")
        for s in subjects:
            if breakdown[s.name]:
                self.note_breakdown(s.name, f"after {idle:g} s hidden", breakdown[s.name])
            if hidden_seen[s.name]:
                seen = sum(hidden_seen[s.name])
                self.notes.append(f"{s.name}: the page saw document.hidden in {seen} of "
                                  f"{len(hidden_seen[s.name])} hidden runs")

    # --- the table

    def add(self, bench, subject, unit, values, baseline):
        self.rows.append((bench, subject, unit, values, baseline))

    def table(self):
        medians = {}
        for bench, subject, _u, values, _b in self.rows:
            if isinstance(values, list) and values:
                medians[(bench, subject)] = statistics.median(values)
        lines = [("benchmark", "subject", "median", "spread (min-max)", "n", "ratio")]
        for bench, subject, unit, values, baseline in self.rows:
            if not isinstance(values, list) or not values:
                why = values if isinstance(values, str) else "no measurement"
                lines.append((bench, subject, "n/a", why, "", ""))
                continue
            med = medians[(bench, subject)]
            if baseline == "full start":
                base = medians.get(("start to load beacon", "velmora"))
                base_label = "x full start"
            else:
                base = medians.get((bench, baseline))
                base_label = f"x {baseline}"
            if base is None:
                ratio = "n/a (no baseline measured)"
            elif base == 0:
                ratio = "n/a (baseline is 0: below the clock's resolution)"
            else:
                # Small shares keep three digits, so 0.015 and 0.024 do not both read 0.02.
                ratio = f"{med / base:.{3 if med / base < 0.1 else 2}f}{base_label}"
            if subject == baseline:
                ratio = "1.00 (baseline)"
            lines.append((bench, subject, fmt(med, unit),
                          f"{fmt(min(values), unit)} - {fmt(max(values), unit)}",
                          str(len(values)), ratio))
        widths = [max(len(row[i]) for row in lines if len(row[i]) < 60) for i in range(6)]
        out = []
        for i, row in enumerate(lines):
            out.append("  ".join(cell.ljust(w) for cell, w in zip(row, widths)).rstrip())
            if i == 0:
                out.append("  ".join("-" * w for w in widths))
        return "\n".join(out)


def anonymous(breakdowns):
    """The anonymous part of each sample's PSS: what the tree itself allocated. Unlike the
    file-backed part it does not move when other programs on the machine map the same
    libraries, so it is the steadier figure on a shared machine."""
    return [sum(v for k, v in parts.items() if k.endswith(" anon")) for parts in breakdowns]


def percentile(sorted_values, p):
    if not sorted_values:
        return float("nan")
    k = (len(sorted_values) - 1) * p / 100
    lo, hi = int(k), min(int(k) + 1, len(sorted_values) - 1)
    return sorted_values[lo] + (sorted_values[hi] - sorted_values[lo]) * (k - lo)


def fmt(value, unit):
    if unit == "s":
        return f"{value:.3f} s"
    if unit == "ms":
        return f"{value:.3f} ms" if value < 10 else f"{value:.0f} ms"
    if unit == "MiB":
        return f"{value:.1f} MiB"
    if unit == "calls/s":
        return f"{value:.0f}/s"
    return f"{value:.0f}"


def parse_args(argv):
    p = argparse.ArgumentParser(prog="bench/run.sh", description=__doc__.split("\n\n")[0])
    p.add_argument("--quick", action="store_true",
                   help="one round of everything with short idle periods (a smoke test)")
    p.add_argument("--runs", type=int, help="rounds per figure (default 5, quick 1)")
    p.add_argument("--idle", type=float, help="seconds hidden for the idle figure (default 60, quick 5)")
    p.add_argument("--settle", type=float, default=5.0,
                   help="seconds after load before memory is read (default 5)")
    p.add_argument("--only", default="start,second,bridge,idle,profile",
                   help="comma-separated figures: start, second, bridge, idle, profile")
    p.add_argument("--subjects", default="velmora,velmora+portal,floor,chromium,epiphany",
                   help="subjects of the start and memory figures (velmora+portal: with a "
                        "desktop settings portal on the bus that prefers dark; "
                        "velmora+silent-portal: with one that never answers)")
    p.add_argument("--variant", action="append", default=[], metavar="NAME:VAR=VALUE[:VAR=VALUE]",
                   help="another Velmora subject, run with extra environment (for trying "
                        "engine settings with a development build)")
    p.add_argument("--other-build", action="append", default=[], metavar="NAME=PATH[:VAR=VALUE]",
                   help="another Velmora subject run from the launcher at PATH (an earlier "
                        "build, for a before-and-after figure in one run), with extra "
                        "environment if given")
    p.add_argument("--keep", action="store_true", help="keep the subjects' homes")
    p.add_argument("--shots", metavar="DIR",
                   help="save each subject's window after load there and compare the Velmora "
                        "variants' shots with the first Velmora subject's")
    p.add_argument("--dump", metavar="DIR",
                   help="save every process's /proc/PID/smaps there at each memory reading")
    p.add_argument("--page", metavar="FILE",
                   help="serve this HTML as the start page instead of the beacon page (it must "
                        "post /__result/load itself)")
    opts = p.parse_args(argv)
    if opts.runs is None:
        opts.runs = 1 if opts.quick else 5
    opts.page_html = open(opts.page).read() if opts.page else None
    if opts.idle is None:
        opts.idle = 5.0 if opts.quick else 60.0
    return opts


def main(argv):
    opts = parse_args(argv)
    build = os.environ["VELMORA_BENCH_BUILD"]
    known = {
        "velmora": Velmora("velmora", os.environ.get("VELMORA_BIN", f"{build}/velmora"),
                           wm_class="com.velmora.desktop"),
        "velmora+portal": VelmoraWithPortal("velmora+portal",
                                            os.environ.get("VELMORA_BIN", f"{build}/velmora"),
                                            wm_class="com.velmora.desktop"),
        # A portal that never answers: the start waits for it no longer than its deadline.
        "velmora+silent-portal": VelmoraWithPortal(
            "velmora+silent-portal", os.environ.get("VELMORA_BIN", f"{build}/velmora"),
            portal_args=["--silent"], wm_class="com.velmora.desktop"),
        "floor": Subject("floor", os.environ.get("VELMORA_FLOOR_BIN", f"{build}/velmora-floor")),
        "chromium": Chromium("chromium", CHROMIUM, os.environ["VELMORA_E2E_CERT"]),
        "epiphany": Epiphany("epiphany", EPIPHANY),
    }
    echo = Subject("raw echo", f"{build}/velmora-echo")
    subjects = [known[n] for n in opts.subjects.split(",") if n]
    def velmora_subject(name, binary, assignments):
        """A Velmora subject run with the extra environment VAR=VALUE `assignments` give."""
        env = dict(a.split("=", 1) for a in assignments)
        return Velmora(name, binary, env=env, wm_class="com.velmora.desktop")

    for spec in opts.variant:
        name, *assignments = spec.split(":")
        subjects.append(velmora_subject(name, known["velmora"].binary, assignments))
    for entry in opts.other_build:
        name, rest = entry.split("=", 1)
        path, *assignments = rest.split(":")
        subjects.append(velmora_subject(name, os.path.abspath(path), assignments))
    if "floor" not in [s.name for s in subjects]:
        subjects.append(known["floor"])
    only = set(opts.only.split(","))

    bench = Bench(opts)

    def on_term(_signum, _frame):
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        raise KeyboardInterrupt

    signal.signal(signal.SIGTERM, on_term)
    try:
        print(f"rounds {opts.runs}, settle {opts.settle:g} s, idle {opts.idle:g} s; "
              f"subjects {', '.join(s.name for s in subjects)}", flush=True)
        if "start" in only:
            bench.start_and_memory(subjects)
            print("start and memory: done", flush=True)
        elif "second" in only:
            # The second launch is read as a share of a full start, and the full start
            # against the floor: both measured in this same run.
            bench.start_and_memory([known["velmora"], known["floor"]])
            print("start and memory (for the second launch's ratios): done", flush=True)
        if "second" in only:
            bench.second_launch(known["velmora"])
            print("second launch: done", flush=True)
        if "bridge" in only:
            # Variants and earlier builds are measured beside the build under test; the
            # portal subjects differ only at start.
            bench.bridge([s for s in subjects if isinstance(s, Velmora) and
                          not isinstance(s, VelmoraWithPortal)] or [known["velmora"]], echo)
            print("bridge: done", flush=True)
        if "profile" in only:
            bench.second_profile(known["velmora"], known["chromium"])
            print("second profile: done", flush=True)
        if "idle" in only:
            # The portal is asked at start only: hidden, that subject is plain Velmora.
            idle_subjects = [s for s in subjects if (isinstance(s, Velmora) and
                                                     not isinstance(s, VelmoraWithPortal))
                             or s.name == "floor"]
            bench.idle_hidden(idle_subjects)
            print("idle: done", flush=True)
    finally:
        bench.close()
    if UNREADABLE:
        bench.notes.append(f"memory of {len(UNREADABLE)} processes could not be read and is "
                           f"missing from the PSS figures: {'; '.join(UNREADABLE[:5])}")
    print()
    print(bench.table())
    if bench.notes:
        print()
        for note in bench.notes:
            print("- " + note)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
