#!/usr/bin/env bash
# Builds the fuzzers with clang and runs each for a bounded time: the page bridge, the
# handoff message reader and the window-state file reader.
#   tests/fuzz/run.sh [seconds per fuzzer] [fuzzer...]   (default 60; all three)
# The fuzzers run side by side, one per core (VELMORA_FUZZ_JOBS overrides the count), each
# for its full time. Each one's output is printed in one piece when it ends, with its wall
# time; the run fails when any of them fails.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
seconds="${1:-60}"
shift || true
fuzzers=("$@")
[[ ${#fuzzers[@]} -gt 0 ]] || fuzzers=(bridge handoff state_file)
jobs="${VELMORA_FUZZ_JOBS:-$(nproc)}"
[[ $jobs -ge 1 ]] || jobs=1
for name in "${fuzzers[@]}"; do
  case "$name" in
    bridge | handoff | state_file) ;;
    *) echo "run.sh: no fuzzer named $name" >&2; exit 2 ;;
  esac
done

build="$root/build-fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DVELMORA_FUZZ=ON \
  -DVELMORA_BUILD_GTK=OFF -DVELMORA_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=()
for name in "${fuzzers[@]}"; do targets+=("velmora_${name}_fuzz"); done
ninja -C "$build" -j2 "${targets[@]}"

logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT

fuzz_one() {
  local name=$1 corpus max_len
  case "$name" in
    bridge) corpus="$here/corpus"; max_len=4096 ;;
    handoff) corpus="$here/corpus-handoff"; max_len=4096 ;;
    state_file) corpus="$here/corpus-state-file"; max_len=8192 ;;
  esac
  local work="$logs/$name.corpus"
  mkdir "$work"
  cp "$corpus"/* "$work"/
  local status=0
  "$build/velmora_${name}_fuzz" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 "$work" || status=$?
  rm -rf "$work"
  return "$status"
}

declare -A pid_of=() started_at=()
failed=()
finish() {  # reports the fuzzer whose process has ended with status $2
  local name=$1 status=$2
  echo "== fuzzing $name for ${seconds}s: $((SECONDS - started_at[$name])) s, exit $status"
  cat "$logs/$name.log"
  [[ $status -eq 0 ]] || failed+=("$name")
}
name_of=()
reap_one() {  # waits for any running fuzzer to end and reports it
  local status=0 pid
  wait -n -p pid || status=$?
  local name=${name_of[$pid]}
  unset "pid_of[$name]"
  finish "$name" "$status"
}
for name in "${fuzzers[@]}"; do
  while [[ ${#pid_of[@]} -ge $jobs ]]; do reap_one; done
  started_at[$name]=$SECONDS
  fuzz_one "$name" >"$logs/$name.log" 2>&1 &
  pid_of[$name]=$!
  name_of[$!]=$name
done
while [[ ${#pid_of[@]} -gt 0 ]]; do reap_one; done

if [[ ${#failed[@]} -gt 0 ]]; then
  echo "run.sh: failed: ${failed[*]}" >&2
  exit 1
fi
