#!/usr/bin/env bash
# Installs every Debian package that building, testing, the demo and the benchmarks use.
# Safe to run again: apt-get skips what is already there.
#   scripts/setup.sh          everything
#   scripts/setup.sh build    only what building and the unit tests need (the test command
#                             builds while the rest installs)
set -euo pipefail

build_packages=(
  cmake ninja-build g++ pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libnotify-dev libdbusmenu-glib-dev
  nlohmann-json3-dev libgtest-dev libbrotli-dev brotli zlib1g-dev
  ccache  # the install check's second build reuses the first one's objects
  gettext  # msgfmt and xgettext: the translations
  appstream  # its rules for the metainfo, which msgfmt prefers to its own once installed
)
packages=(
  "${build_packages[@]}"
  clang libclang-rt-14-dev
  # runtime pieces WebKit needs for media and WebRTC
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-gl
  # the engine's web-process sandbox: namespaces and seccomp, D-Bus through a filtering proxy
  bubblewrap xdg-dbus-proxy
  # the spelling dictionary the package recommends (the end-to-end tests type English)
  hunspell-en-us
  # end-to-end harness
  xvfb openbox dbus dbus-x11 xdotool x11-utils wmctrl imagemagick openssl iproute2 util-linux
  python3 python3-pytest python3-dbus python3-gi gir1.2-glib-2.0 procps
  strace  # holds a system call back to widen a race (fault injection)
  desktop-file-utils xdg-utils libglib2.0-bin ca-certificates
  # the Wayland lane: headless compositor, screenshots, virtual keyboard, GTK test clients
  sway grim wtype gir1.2-gtk-3.0
  # real notification servers: dunst (X11 lane), mako (Wayland lane)
  dunst mako-notifier
  # install checks: Debian's package checker, and man to read the installed manual page
  dpkg-dev file lintian man-db
  # benchmarks
  chromium hyperfine epiphany-browser
  fonts-dejavu-core
)

case "${1:-all}" in
  all) ;;
  build) packages=("${build_packages[@]}") ;;
  *) echo "setup.sh: unknown set '$1' (all or build)" >&2; exit 2 ;;
esac

if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
export DEBIAN_FRONTEND=noninteractive
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
