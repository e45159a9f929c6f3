#!/usr/bin/env bash
# The executable the user starts needs the C and C++ runtimes only; the toolkit is in the
# GUI library it loads. Neither carries a search path of its own.
#
#   tests/packaging/launcher_libraries.sh <velmora executable> <libvelmora-gui.so>
set -euo pipefail
exe=$1
gui=$2
toolkit='gtk|gdk|webkit|javascriptcore|glib|gio|gobject|gmodule|dbusmenu|soup|cairo|pango|atk|harfbuzz|x11|wayland'

needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*Shared library: \[\(.*\)\]/\1/p'; }
fail() { echo "FAIL: $*" >&2; exit 1; }

exe_needs=$(needed "$exe")
gui_needs=$(needed "$gui")
# readelf must really have read the files: both need the C library.
grep -q '^libc\.so' <<<"$exe_needs" || fail "$exe: no libc among its needed libraries: $exe_needs"
grep -q '^libc\.so' <<<"$gui_needs" || fail "$gui: no libc among its needed libraries: $gui_needs"

bad=$(grep -Ei "$toolkit" <<<"$exe_needs" || true)
[[ -z $bad ]] || fail "$exe needs toolkit libraries: $bad"
unexpected=$(grep -Ev '^(libc|libm|libstdc\+\+|libgcc_s|ld-linux.*)\.so' <<<"$exe_needs" || true)
[[ -z $unexpected ]] || fail "$exe needs more than the runtimes: $unexpected"

for lib in libgtk-3.so libwebkit2gtk-4.1.so libdbusmenu-glib.so; do
    grep -q "^$lib" <<<"$gui_needs" || fail "$gui does not need $lib: $gui_needs"
done

for f in "$exe" "$gui"; do
    if readelf -d "$f" | grep -Eq '\((RPATH|RUNPATH)\)'; then
        fail "$f carries a library search path: $(readelf -d "$f" | grep -E 'RPATH|RUNPATH')"
    fi
done
# The library exports its entry point and nothing of our own code besides.
exports=$(nm -D --defined-only "$gui" | awk '{print $3}' | grep -E 'velmora' || true)
[[ $exports == velmora_gui_main ]] || fail "$gui exports: $exports"
echo "ok: $exe needs $(tr '\n' ' ' <<<"$exe_needs")"
