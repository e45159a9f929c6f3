#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds everything and runs every test:
# unit tests (plain and under ASan+UBSan), the fuzzers for a bounded time, the end-to-end
# tests against the real binary in the sandbox harness (under X11, then all again under
# Wayland), the install checks and a smoke
# run of the benchmarks. Exits non-zero on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

# Each step's wall time is printed when it ends, and all of them again at the end (also
# when a step fails), so a slow step shows in every CI log.
started=$SECONDS
current=""
current_start=0
durations=()
end_step() {
    [[ -n $current ]] || return 0
    local took=$((SECONDS - current_start))
    durations+=("$(printf '%6d s  %s' "$took" "$current")")
    printf '==== %s: %d s\n' "$current" "$took"
    current=""
}
summary() {
    local status=$?
    end_step
    printf '\n==== step durations\n'
    printf '%s\n' "${durations[@]}"
    printf '%6d s  total%s\n' $((SECONDS - started)) "$([[ $status -eq 0 ]] || echo " (failed)")"
}
trap summary EXIT
step() {
    end_step
    current="$*"
    current_start=$SECONDS
    printf '\n==== %s\n' "$*"
}

step "packages for the build"
bash scripts/setup.sh build

# The rest (compositors, notification servers, browsers for the benchmarks) mostly waits
# on the network and the disk: it installs while the compiler has the cores.
step "build, while the test packages install"
packages_log="$(mktemp)"
bash scripts/setup.sh >"$packages_log" 2>&1 &
packages_pid=$!
# The install check builds a second tree with another install layout; through the compiler
# cache it reuses this build's objects instead of compiling everything again.
export CCACHE_DIR="$root/build/.ccache" CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >/dev/null
ninja -C build -j2
if ! wait "$packages_pid"; then
  cat "$packages_log"
  echo "installing the test packages failed" >&2
  exit 1
fi
rm -f "$packages_log"

# The end-to-end sandbox puts a private /tmp over the machine's: it must still show this
# checkout and its build wherever they live. Seconds here instead of at the end of the run.
step "the end-to-end sandbox sees the checkout and the build"
VELMORA_FLOOR_BIN="$root/build/velmora-floor" VELMORA_BIN="$root/build/velmora" \
  tests/e2e/run.sh --exec /usr/bin/python3 -c 'import harness'

step "unit tests"
ctest --test-dir build --output-on-failure -j2

step "unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON \
      -DVELMORA_BUILD_GTK=OFF >/dev/null
ninja -C build-asan -j2
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j2

step "fuzzing the page bridge, the handoff message and the window-state file (30 s each, side by side)"
tests/fuzz/run.sh 30

# The build above made the harness's floor program too: the end-to-end runs and the benchmark
# smoke run use it and that build instead of configuring and compiling their own.
step "end-to-end tests"
VELMORA_FLOOR_BIN="$root/build/velmora-floor" VELMORA_BIN="$root/build/velmora" \
  tests/e2e/run.sh -q

step "end-to-end tests, Wayland lane: the same tests under a headless sway"
VELMORA_E2E_LANE=wayland VELMORA_FLOOR_BIN="$root/build/velmora-floor" \
  VELMORA_BIN="$root/build/velmora" tests/e2e/run.sh -q

step "install checks: staged install, desktop file, metainfo, Debian package"
scripts/check-install.sh build

step "benchmark suite, smoke run (one round each, nothing timed)"
VELMORA_BENCH_SKIP_SETUP=1 VELMORA_BENCH_BUILD="$root/build" bench/run.sh --quick
