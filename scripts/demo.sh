#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds Velmora and runs it against the stand-in service
# in the sandbox harness (service host names and a test CA that exist only in there).
# On the user's display when there is one (quit with Ctrl+Q); otherwise under Xvfb.
# Either way a screenshot is saved to docs/screenshot.png.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build -j2

mkdir -p docs
export VELMORA_BIN="$root/build/velmora"
export VELMORA_DEMO_SHOT="$root/docs/screenshot.png"
if [[ -n "${DISPLAY:-}" ]] && xdpyinfo >/dev/null 2>&1; then
    export VELMORA_E2E_USER_DISPLAY="$DISPLAY" VELMORA_DEMO_WAIT=1
fi
tests/e2e/run.sh -s demo/show_velmora.py
