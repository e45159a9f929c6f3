#!/usr/bin/env bash
# Checks that Velmora installs as a well-behaved desktop application.
#
#   scripts/check-install.sh <build-dir>
#
# <build-dir> is a configured CMake build tree of this checkout (e.g. build); it is
# brought up to date with -j2. Runs as root: it installs the velmora Debian package made
# from that tree, starts the installed program in the end-to-end sandbox, then removes the
# package again. Refuses to run while a velmora package is already installed.
#
#  1. cmake --install into a staging DESTDIR with prefix /usr; every file we ship is there;
#     desktop-file-validate and appstreamcli validate (no network) pass on them.
#     A second build beside <build-dir>, configured with other CMAKE_INSTALL_BINDIR and
#     CMAKE_INSTALL_LOCALEDIR, is staged the same way; its program starts from there and
#     speaks German (tests/e2e/test_language.py).
#  2. cpack -G DEB: the package's fields and its file list match the staged install; it has
#     no maintainer scripts; lintian reports no error and no warning.
#  3. apt-get install ./velmora_*.deb; dpkg -L lists the files and dpkg --verify passes.
#     The staged program's first and second launch run in the end-to-end sandbox.
#     `man velmora` finds the manual page, which formats without a warning and lists the
#     options `velmora --help` lists.
#  4. tests/e2e/run.sh test_package.py test_command_line.py with VELMORA_BIN=/usr/bin/velmora.
#  5. apt-get purge velmora leaves none of its files and no package record behind.
set -euo pipefail

app_id=com.velmora.desktop
theme_sizes=(16 24 32 48 64 128 256 512)

fail() { echo "check-install: FAIL: $*" >&2; exit 1; }
step() { echo "check-install: $*"; }
# Runs a command without its chatter; on failure shows the end of what it printed.
quiet() {
    local out
    if ! out=$("$@" 2>&1); then
        printf '%s\n' "$out" | tail -n 40 >&2
        return 1
    fi
}

if [[ $# -ne 1 ]]; then
    echo "usage: scripts/check-install.sh <build-dir>" >&2
    exit 2
fi
[[ $(id -u) -eq 0 ]] || { echo "check-install: run as root (it installs a package)" >&2; exit 2; }
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "$1" && pwd)
[[ -f "$build/CMakeCache.txt" ]] || { echo "check-install: $build is not a configured build tree" >&2; exit 2; }
for tool in cmake cpack desktop-file-validate appstreamcli dpkg-deb dpkg-shlibdeps apt-get file \
           lintian man; do
    command -v "$tool" >/dev/null || { echo "check-install: missing $tool; run scripts/setup.sh" >&2; exit 2; }
done

# One check at a time on this machine: they share the system's package database.
exec 8>/var/lock/velmora-check-install.lock
flock 8

if dpkg-query -W -f='${Status}' velmora 2>/dev/null | grep -q ' installed$'; then
    fail "a velmora package is already installed; remove it first"
fi

stage=$(mktemp -d /var/tmp/velmora-install.XXXXXX)
layout_stage=$(mktemp -d /var/tmp/velmora-layout.XXXXXX)
installed=0
cleanup() {
    rm -rf -- "$stage" "$layout_stage"
    # Leave the machine as we found it, whatever failed.
    if [[ $installed -eq 1 ]]; then
        DEBIAN_FRONTEND=noninteractive apt-get purge -y -q -o DPkg::Lock::Timeout=300 velmora >/dev/null 2>&1 || true
    fi
}
trap cleanup EXIT

# The files we ship, relative to the root of the installed tree.
expected=(
    usr/bin/velmora
    usr/lib/velmora/libvelmora-gui.so
    "usr/share/applications/$app_id.desktop"
    "usr/share/metainfo/$app_id.metainfo.xml"
    usr/share/doc/velmora/copyright
    usr/share/doc/velmora/changelog.gz
    usr/share/man/man1/velmora.1.gz
)
for size in "${theme_sizes[@]}"; do
    expected+=("usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png")
done
# The translations, one catalog per language of po/LINGUAS.
while read -r lang; do
    [[ -z $lang || $lang == \#* ]] && continue
    expected+=("usr/share/locale/$lang/LC_MESSAGES/velmora.mo")
done <"$repo/po/LINGUAS"

step "building $build"
quiet cmake --build "$build" -j2 || fail "build failed"
# The sandbox harness's floor program comes from this tree too, rather than a build of its own.
if [[ -z "${VELMORA_FLOOR_BIN:-}" && -x "$build/velmora-floor" ]]; then
    export VELMORA_FLOOR_BIN="$build/velmora-floor"
fi

# --- 1. staged install ---
step "installing into $stage"
DESTDIR="$stage" quiet cmake --install "$build" --prefix /usr || fail "cmake --install failed"
for f in "${expected[@]}"; do
    [[ -f "$stage/$f" ]] || fail "cmake --install did not install /$f"
done
[[ -x "$stage/usr/bin/velmora" ]] || fail "/usr/bin/velmora is not executable"
for size in "${theme_sizes[@]}"; do
    png="$stage/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png"
    file -b "$png" | grep -q "^PNG image data, $size x $size," || fail "$png is not a ${size}x${size} PNG"
done

# The launcher needs the runtimes alone; the toolkit is in the library it loads.
"$repo/tests/packaging/launcher_libraries.sh" "$stage/usr/bin/velmora" \
    "$stage/usr/lib/velmora/libvelmora-gui.so" >/dev/null || fail "the staged launcher links more than the runtimes"
step "end-to-end: staged program, first and second launch"
VELMORA_BIN="$stage/usr/bin/velmora" "$repo/tests/e2e/run.sh" test_package.py -q -k "first_launch" \
    || fail "the staged program failed its first or second launch"

# --- 1b. another install layout ---
# The program finds its library and its catalogs from its own directory, by ways worked
# out when the build was configured: with the program and the catalogs elsewhere than
# bin/ and share/locale it must still start, and in the user's language. The build sits
# beside <build-dir>, so that the compiler cache serves it.
layout_bindir=libexec/velmora/bin
layout_localedir=share/velmora/locale
layout_build="$(dirname "$build")/$(basename "$build")-layout-check"
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
layout_args=(-G "$(cache_value CMAKE_GENERATOR)" -DVELMORA_TESTS=OFF
             -DCMAKE_INSTALL_BINDIR="$layout_bindir" -DCMAKE_INSTALL_LOCALEDIR="$layout_localedir")
for var in CMAKE_BUILD_TYPE CMAKE_C_COMPILER_LAUNCHER CMAKE_CXX_COMPILER_LAUNCHER; do
    value=$(cache_value "$var")
    [[ -n $value ]] && layout_args+=("-D$var=$value")
done
step "building with CMAKE_INSTALL_BINDIR=$layout_bindir CMAKE_INSTALL_LOCALEDIR=$layout_localedir"
quiet cmake -S "$repo" -B "$layout_build" "${layout_args[@]}" || fail "configuring $layout_build failed"
quiet cmake --build "$layout_build" -j2 || fail "building $layout_build failed"
DESTDIR="$layout_stage" quiet cmake --install "$layout_build" --prefix /usr \
    || fail "cmake --install of the other layout failed"
layout_bin="$layout_stage/usr/$layout_bindir/velmora"
[[ -x $layout_bin ]] || fail "the other layout did not install /usr/$layout_bindir/velmora"
[[ ! -e $layout_stage/usr/bin/velmora ]] || fail "the other layout still installed /usr/bin/velmora"
[[ -f $layout_stage/usr/$layout_localedir/de/LC_MESSAGES/velmora.mo ]] \
    || fail "the other layout did not install its catalogs under /usr/$layout_localedir"
[[ ! -e $layout_stage/usr/share/locale ]] || fail "the other layout still installed /usr/share/locale"
step "end-to-end: the other layout's program, in German"
VELMORA_BIN="$layout_bin" "$repo/tests/e2e/run.sh" \
    "test_language.py::test_tray_and_page_follow_the_language[de]" -q \
    || fail "the program installed in /usr/$layout_bindir did not start in German"

step "desktop-file-validate"
desktop-file-validate "$stage/usr/share/applications/$app_id.desktop" || fail "desktop entry does not validate"
step "appstreamcli validate"
appstreamcli validate --no-net "$stage/usr/share/metainfo/$app_id.metainfo.xml" || fail "metainfo does not validate"
# Both carry the translations merged from po/.
grep -q '^Comment\[de\]=' "$stage/usr/share/applications/$app_id.desktop" || fail "desktop entry is not translated"
grep -q '<summary xml:lang="de">' "$stage/usr/share/metainfo/$app_id.metainfo.xml" || fail "metainfo is not translated"
# The tree as a whole: metainfo, its launchable desktop entry and the icon it names, together.
appstreamcli validate-tree --no-net "$stage" || fail "installed tree does not validate"

# --- 2. Debian package ---
step "cpack -G DEB"
rm -f "$build"/velmora_*.deb
(cd "$build" && quiet cpack -G DEB) || fail "cpack failed"
debs=("$build"/velmora_*.deb)
[[ ${#debs[@]} -eq 1 && -f "${debs[0]}" ]] || fail "cpack made no single velmora_*.deb"
deb=${debs[0]}
field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == velmora ]] || fail "Package is $(field Package)"
[[ $(field Version) == 1.1.0 ]] || fail "Version is $(field Version)"
[[ $(field Section) == net ]] || fail "Section is $(field Section)"
[[ -n $(field Maintainer) ]] || fail "no Maintainer"
depends=$(field Depends)
for dep in libwebkit2gtk-4.1-0 libgtk-3-0 gstreamer1.0-plugins-base gstreamer1.0-plugins-good; do
    grep -Eq "(^|, )$dep( |,|$)" <<<"$depends" || fail "Depends lacks $dep: $depends"
done
packaged=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' | sort)
staged=$(cd "$stage" && find . -type f -o -type l | sed 's|^\./||' | sort)
[[ "$packaged" == "$staged" ]] || fail "package files differ from the staged install:
$(diff <(echo "$staged") <(echo "$packaged") || true)"
# Nothing to run at install or removal: the GUI library is private, so no ldconfig either.
scripts=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||' | grep -Ex 'preinst|postinst|prerm|postrm|config|triggers' || true)
[[ -z $scripts ]] || fail "the package has maintainer scripts: $scripts"
# Debian's own checker: no error, no warning (overrides, if ever, each with its reason).
step "lintian"
quiet lintian --fail-on error,warning "$deb" || fail "lintian reports errors or warnings on $deb"

# --- 3. install the package ---
step "apt-get install $deb"
installed=1
DEBIAN_FRONTEND=noninteractive quiet apt-get install -y -q --no-install-recommends \
    -o DPkg::Lock::Timeout=300 "$deb" || fail "apt-get install failed"
listed=$(dpkg -L velmora)
for f in "${expected[@]}"; do
    grep -qx "/$f" <<<"$listed" || fail "dpkg -L velmora lacks /$f"
    [[ -f "/$f" ]] || fail "/$f is listed but missing"
done
dpkg --verify velmora || fail "installed files differ from the package"
[[ $(command -v velmora) == /usr/bin/velmora ]] || fail "velmora on PATH is $(command -v velmora)"
"$repo/tests/packaging/launcher_libraries.sh" /usr/bin/velmora /usr/lib/velmora/libvelmora-gui.so \
    >/dev/null || fail "the installed launcher links more than the runtimes"
# The manual page, as `man velmora` finds it; its options are the ones --help prints.
[[ $(man -w velmora) == /usr/share/man/man1/velmora.1.gz ]] || fail "man -w velmora finds $(man -w velmora 2>&1)"
"$repo/tests/packaging/manual_page_warnings.sh" /usr/share/man/man1/velmora.1.gz \
    || fail "the installed manual page does not format cleanly"
manual=$(LC_ALL=C.UTF-8 MANWIDTH=200 man velmora | col -b)
help_options=$(env -u DISPLAY -u WAYLAND_DISPLAY LANGUAGE= LC_ALL=C.UTF-8 velmora --help \
    | sed -n 's/^  \(--[a-z0-9-]*\).*/\1/p')
[[ -n $help_options ]] || fail "velmora --help lists no options"
for option in $help_options; do
    grep -Eq "^ +$option( |$)" <<<"$manual" || fail "man velmora does not describe $option"
done

# --- 4. the installed program in the sandbox ---
if [[ -x "$repo/tests/e2e/run.sh" && -f "$repo/tests/e2e/test_package.py" ]]; then
    step "end-to-end: installed program"
    VELMORA_BIN=/usr/bin/velmora VELMORA_DESKTOP_FILE="/usr/share/applications/$app_id.desktop" \
        "$repo/tests/e2e/run.sh" test_package.py test_command_line.py -q \
        || fail "the installed program failed its end-to-end test"
else
    fail "tests/e2e/run.sh or tests/e2e/test_package.py is missing"
fi

# --- 5. remove ---
step "apt-get purge velmora"
DEBIAN_FRONTEND=noninteractive quiet apt-get purge -y -q -o DPkg::Lock::Timeout=300 velmora \
    || fail "apt-get purge failed"
installed=0
left=()
while IFS= read -r path; do
    [[ -d "$path" ]] && continue  # shared folders such as /usr/share stay
    [[ -e "$path" || -L "$path" ]] && left+=("$path")
done <<<"$listed"
[[ ${#left[@]} -eq 0 ]] || fail "files left after removal: ${left[*]}"
[[ ! -e /usr/share/doc/velmora ]] || fail "/usr/share/doc/velmora left after removal"
status=$(dpkg-query -W -f='${Status}' velmora 2>/dev/null || true)
[[ -z "$status" || "$status" == *not-installed ]] || fail "package record left after removal: $status"

step "passed"
