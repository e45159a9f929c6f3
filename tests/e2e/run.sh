#!/usr/bin/env bash
# The one way to run the end-to-end tests: tests/e2e/run.sh [pytest args...]
# tests/e2e/run.sh --exec COMMAND [ARGS...] runs COMMAND in the same sandbox
# instead of pytest (the benchmarks do; harness/ is importable from there).
#
# VELMORA_E2E_KEEP=1 keeps the run's work dir (logs, failed tests' homes).
# VELMORA_E2E_LANE=wayland runs the tests under a headless sway instead of
# Xvfb + openbox (tests marked x11_only are skipped there, and say why).
#
# As root it re-enters itself in fresh network, mount and pid namespaces, so
# that the stand-in service can own 127.0.0.1:443, the service's host names and
# a per-run test CA exist only for this run, and every process started in here
# dies with the namespace however the run ends. Two runs never share anything
# but the read-only repository.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../.." && pwd)

# Host names the sandbox resolves to 127.0.0.1: the service's own hosts plus
# foreign ones, including look-alikes of the service's names.
hosts=(app.velmora.chat velmora.chat www.velmora.chat
       elsewhere.test frame.elsewhere.test app.velmora.chat.elsewhere.test
       login.app.velmora.chat)

outside() {
    if [[ $(id -u) -ne 0 ]]; then
        echo "run.sh: run as root; the sandbox needs namespaces and bind mounts" >&2
        exit 2
    fi
    local tools=(unshare ip openssl Xvfb openbox dbus-daemon xdotool xprop xwininfo wmctrl import)
    if [[ "${VELMORA_E2E_LANE:-x11}" == wayland ]]; then
        tools+=(sway swaymsg grim wtype setpriv)
    fi
    for tool in "${tools[@]}"; do
        command -v "$tool" >/dev/null || { echo "run.sh: missing $tool; run scripts/setup.sh" >&2; exit 2; }
    done

    # The floor program is the harness's own subject. It lives in the build
    # tree, never under /tmp, which the sandbox hides.
    if [[ -z "${VELMORA_FLOOR_BIN:-}" ]]; then
        local floor_build="$repo/build/e2e-floor"
        mkdir -p "$repo/build"
        (
            flock 8
            if [[ ! -f "$floor_build/build.ninja" ]]; then
                cmake -S "$repo/bench/floor" -B "$floor_build" -G Ninja \
                    -DCMAKE_BUILD_TYPE=Release >/dev/null
            fi
            cmake --build "$floor_build" -j2 >/dev/null
        ) 8>"$repo/build/.e2e-floor.lock"
        export VELMORA_FLOOR_BIN="$floor_build/velmora-floor"
    fi
    export VELMORA_BIN="${VELMORA_BIN:-$repo/build/velmora}"

    local work
    work=$(mktemp -d /var/tmp/velmora-e2e.XXXXXX)
    local child="" status=0

    # unshare ignores SIGTERM while it waits, so stop requests go straight to
    # the namespace's init (this script, inside), which winds pytest down.
    forward() {
        local init
        init=$(cat "/proc/$child/task/$child/children" 2>/dev/null || true)
        [[ -n "$init" ]] && kill -TERM $init 2>/dev/null || true
    }
    trap forward INT TERM HUP

    VELMORA_E2E_INSIDE=1 VELMORA_E2E_WORK="$work" \
        unshare --net --mount --pid --fork --mount-proc --propagation private \
        --kill-child=SIGKILL -- "$0" "$@" &
    child=$!
    while :; do
        wait "$child" && status=0 || status=$?
        kill -0 "$child" 2>/dev/null || break
    done
    trap - INT TERM HUP
    # The namespace holds the lock until its last process is gone.
    flock "$work/.lock" true 2>/dev/null || true
    if [[ "${VELMORA_E2E_KEEP:-}" == 1 ]]; then
        echo "run.sh: work dir kept: $work" >&2
    else
        rm -rf -- "$work"
    fi
    exit "$status"
}

inside() {
    # WebKit's page sandbox makes /var/tmp a link to /tmp, so what the app is handed (home,
    # runtime directory) cannot be bound into it from under /var/tmp: inside, the run's
    # files show at /srv as well. Reports name the outside path.
    export VELMORA_E2E_WORK_OUTSIDE="$VELMORA_E2E_WORK"
    mount --bind "$VELMORA_E2E_WORK" /srv
    export VELMORA_E2E_WORK=/srv
    local work="$VELMORA_E2E_WORK"
    exec 9>"$work/.lock"
    flock 9

    # Network: loopback, plus a veth pair with a benchmark-range address so
    # the resolver sees a non-loopback interface. No route leads anywhere.
    ip link set lo up
    ip link add ve0 type veth peer name ve1
    ip addr add 198.18.0.1/15 dev ve0
    ip link set ve1 up
    ip link set ve0 up

    {
        echo "127.0.0.1 localhost"
        echo "::1 localhost"
        echo "127.0.0.1 ${hosts[*]}"
    } >"$work/hosts"
    mount --bind "$work/hosts" /etc/hosts

    # A CA made for this run only. Its key is gone before any test runs, so
    # nothing else can ever be signed by it.
    local tls="$work/tls"
    mkdir -m 0700 "$tls"
    local san
    san=$(printf 'DNS:%s,' "${hosts[@]}")
    san="${san}IP:127.0.0.1"
    openssl req -x509 -new -nodes -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 \
        -keyout "$tls/ca.key" -out "$tls/ca.pem" -days 2 \
        -subj "/CN=Velmora e2e CA ${work##*/}" \
        -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
    openssl req -new -nodes -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 \
        -keyout "$tls/server.key" -out "$tls/server.csr" -subj "/CN=${hosts[0]}" 2>/dev/null
    printf '%s\n' "subjectAltName=$san" "basicConstraints=critical,CA:FALSE" \
        "keyUsage=critical,digitalSignature" "extendedKeyUsage=serverAuth" >"$tls/server.ext"
    openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" \
        -CAcreateserial -days 2 -extfile "$tls/server.ext" -out "$tls/server.pem" 2>/dev/null
    rm -f "$tls/ca.key" "$tls/server.csr" "$tls/ca.srl"

    # GnuTLS (through glib-networking) reads Debian's bundle file, so trusting
    # the test CA takes no switch in the product.
    cat /etc/ssl/certs/ca-certificates.crt "$tls/ca.pem" >"$tls/ca-bundle.crt"
    mount --bind "$tls/ca-bundle.crt" /etc/ssl/certs/ca-certificates.crt

    # A private /tmp keeps X11 and other sockets apart from other runs. What the run needs
    # from the outside /tmp stays at its own path: the checkout and the binaries when they
    # live there (a clone under /tmp), and the user's display sockets when the demo asks
    # for them. Each is bound aside into the work dir, and back once the tmpfs is over /tmp.
    local keep=("$repo" "$(dirname "$VELMORA_BIN")" "$(dirname "$VELMORA_FLOOR_BIN")")
    if [[ -n "${VELMORA_E2E_USER_DISPLAY:-}" ]]; then
        keep+=(/tmp/.X11-unix)
    fi
    local kept=() path
    for path in "${keep[@]}"; do
        [[ -d "$path" ]] || continue
        path=$(realpath "$path")
        [[ "$path" == /tmp/* ]] || continue
        kept+=("$path")
    done
    local aside="$work/aside" count=0 inner
    local -a asides=() targets=()
    # Outer paths first: one binding carries everything under it.
    while IFS= read -r path; do
        [[ -n "$path" ]] || continue
        for inner in "${targets[@]}"; do
            [[ "$path" == "$inner"/* || "$path" == "$inner" ]] && continue 2
        done
        count=$((count + 1))
        mkdir -p "$aside/$count"
        mount --bind "$path" "$aside/$count"
        asides+=("$aside/$count")
        targets+=("$path")
    done < <(printf '%s\n' "${kept[@]}" | sort -u)
    local -a seen=()
    for path in "$here" "$VELMORA_BIN" "$VELMORA_FLOOR_BIN"; do
        [[ -e "$path" ]] && seen+=("$path")
    done
    mount -t tmpfs -o mode=1777 e2e-tmp /tmp
    local i
    for i in "${!targets[@]}"; do
        mkdir -p "${targets[$i]}"
        mount --bind "${asides[$i]}" "${targets[$i]}"
    done
    # What could be seen before the tmpfs can still be seen: a run that cannot fails here,
    # in seconds, rather than test by test.
    for path in "${seen[@]}"; do
        if [[ ! -e "$path" ]]; then
            echo "run.sh: $path cannot be seen inside the sandbox" >&2
            exit 2
        fi
    done

    export VELMORA_E2E_HOSTS="${hosts[*]}"
    export VELMORA_E2E_CA="$tls/ca.pem"
    export VELMORA_E2E_CERT="$tls/server.pem"
    export VELMORA_E2E_KEY="$tls/server.key"
    export PYTHONDONTWRITEBYTECODE=1

    local pytest_pid="" status=0
    stop() { [[ -n "$pytest_pid" ]] && kill -TERM "$pytest_pid" 2>/dev/null || true; }
    trap stop INT TERM HUP
    cd "$here"
    if [[ "${1:-}" == --exec ]]; then
        shift
        export PYTHONPATH="$here${PYTHONPATH:+:$PYTHONPATH}"
        "$@" </dev/null &
    else
        /usr/bin/python3 -m pytest -p no:cacheprovider "$@" </dev/null &
    fi
    pytest_pid=$!
    while :; do
        wait "$pytest_pid" && status=0 || status=$?
        kill -0 "$pytest_pid" 2>/dev/null || break
    done
    # pytest runs in the background, where SIGINT is ignored: stop it with
    # SIGTERM, which conftest turns into a KeyboardInterrupt.
    # Leaving init kills whatever is left in the pid namespace.
    exit "$status"
}

if [[ "${VELMORA_E2E_INSIDE:-}" == 1 ]]; then
    inside "$@"
else
    outside "$@"
fi
