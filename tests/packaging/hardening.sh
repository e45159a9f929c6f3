#!/usr/bin/env bash
# What ships is built hardened: position-independent, relocations read-only and bound at
# start (full RELRO), the stack protector and the C library's checked functions in use.
#
#   tests/packaging/hardening.sh <build type> <elf file>...
set -euo pipefail
build_type=$1
shift
fail() { echo "FAIL: $*" >&2; exit 1; }

for f in "$@"; do
    header=$(readelf -h "$f")
    grep -Eq 'Type:[[:space:]]+DYN' <<<"$header" || fail "$f is not position-independent"
    readelf -l "$f" | grep -q 'GNU_RELRO' || fail "$f has no read-only relocations"
    dynamic=$(readelf -d "$f")
    grep -Eq '\(BIND_NOW\)|\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<<"$dynamic" ||
        fail "$f does not bind its symbols at start"
    symbols=$(nm -D --undefined-only "$f")
    grep -q '__stack_chk_fail' <<<"$symbols" || fail "$f is built without the stack protector"
    # Debug builds are never shipped; the checks need the optimiser.
    if [[ $build_type != Debug ]]; then
        grep -Eq '__[a-z_]+_chk(@|$)' <<<"$(grep -v __stack_chk_fail <<<"$symbols")" ||
            fail "$f uses none of the C library's checked functions (no _FORTIFY_SOURCE)"
    fi
    echo "ok: $f"
done
