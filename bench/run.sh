#!/usr/bin/env bash
# The benchmarks: bench/run.sh [--quick] [bench.py options...]
#
# Installs what they need (scripts/setup.sh), builds Velmora, the floor and the
# raw echo in release mode in build-bench/ (or in the tree VELMORA_BENCH_BUILD
# names), and runs bench/bench.py inside the end-to-end sandbox
# (tests/e2e/run.sh --exec), where every subject loads the same stand-in page
# over HTTPS. Prints one table: benchmark, subject, median,
# spread, rounds and the ratio to the figure's baseline.
#
#   --quick        one round of each figure, 5 s idle: a smoke test of the suite
#   --runs N       rounds per figure (default 5)
#   --idle S       seconds hidden for the idle figure (default 60)
#   --only LIST    start,second,bridge,idle,profile
#   --subjects L   velmora,velmora+portal,floor,chromium,epiphany
#   bench/run.sh --help lists the rest.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

if [[ "${VELMORA_BENCH_SKIP_SETUP:-}" != 1 ]]; then
    bash scripts/setup.sh >/dev/null
fi
# VELMORA_BENCH_BUILD names a configured build tree to use instead (the test run's own, for
# the smoke run, which times nothing): it is only brought up to date.
if [[ -n "${VELMORA_BENCH_BUILD:-}" ]]; then
    build=$(cd "$VELMORA_BENCH_BUILD" && pwd)
    [[ -f "$build/build.ninja" ]] || { echo "bench/run.sh: $build is not a configured build tree" >&2; exit 2; }
else
    build="$root/build-bench"
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF >/dev/null
fi
ninja -C "$build" -j2 velmora velmora-floor velmora-echo >/dev/null

export VELMORA_BENCH_BUILD="$build"
export VELMORA_BIN="${VELMORA_BIN:-$build/velmora}"
export VELMORA_FLOOR_BIN="${VELMORA_FLOOR_BIN:-$build/velmora-floor}"
exec tests/e2e/run.sh --exec /usr/bin/python3 "$root/bench/bench.py" "$@"
