#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds Velmora and runs it against the stand-in service
# in the sandbox harness (service host names and a test CA that exist only in there).
# On the user's display when there is one, Wayland or X11, whichever the session has
# (quit with Ctrl+Q); otherwise under Xvfb.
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
# A Wayland session first: there DISPLAY, when set, is only Xwayland. The socket is passed
# by its absolute path, which the sandbox leaves reachable (only /tmp is replaced in there).
wayland_socket=""
if [[ -n "${WAYLAND_DISPLAY:-}" ]]; then
    wayland_socket="$WAYLAND_DISPLAY"
    [[ "$wayland_socket" == /* ]] || wayland_socket="${XDG_RUNTIME_DIR:-/run/user/$(id -u)}/$wayland_socket"
    [[ -S "$wayland_socket" && "$wayland_socket" != /tmp/* ]] || wayland_socket=""
fi
if [[ -n "$wayland_socket" ]]; then
    export VELMORA_E2E_USER_WAYLAND="$wayland_socket" VELMORA_DEMO_WAIT=1
    if [[ -n "${SWAYSOCK:-}" && -S "$SWAYSOCK" && "$SWAYSOCK" != /tmp/* ]]; then
        export VELMORA_E2E_USER_SWAYSOCK="$SWAYSOCK"
    fi
elif [[ -n "${DISPLAY:-}" ]] && xdpyinfo >/dev/null 2>&1; then
    export VELMORA_E2E_USER_DISPLAY="$DISPLAY" VELMORA_DEMO_WAIT=1
fi
tests/e2e/run.sh -s demo/show_velmora.py
