#!/usr/bin/env bash
# Builds the fuzzers with clang and runs each for a bounded time: the page bridge, the
# handoff message reader and the window-state file reader.
#   tests/fuzz/run.sh [seconds per fuzzer] [fuzzer...]   (default 60; all three)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
seconds="${1:-60}"
shift || true
fuzzers=("$@")
[[ ${#fuzzers[@]} -gt 0 ]] || fuzzers=(bridge handoff state_file)
build="$root/build-fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DVELMORA_FUZZ=ON \
  -DVELMORA_BUILD_GTK=OFF -DVELMORA_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
for name in "${fuzzers[@]}"; do
  case "$name" in
    bridge) corpus="$here/corpus"; max_len=4096 ;;
    handoff) corpus="$here/corpus-handoff"; max_len=4096 ;;
    state_file) corpus="$here/corpus-state-file"; max_len=8192 ;;
    *) echo "run.sh: no fuzzer named $name" >&2; exit 2 ;;
  esac
  ninja -C "$build" -j2 "velmora_${name}_fuzz"
  work="$(mktemp -d)"
  cp "$corpus"/* "$work"/
  echo "== fuzzing $name for ${seconds}s"
  status=0
  "$build/velmora_${name}_fuzz" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 "$work" || status=$?
  rm -rf "$work"
  [[ $status -eq 0 ]] || exit "$status"
done
