#!/bin/sh
# Installs the Debian packages that the given purposes need; does nothing when all are present.
#   run    build and start the programs, make the Debian package
#   test   every test: adds the test tools, Clang for the sanitizer build and the fuzz test,
#          MinGW-w64 and Wine for the Windows build and its tests
#   bench  the benchmarks: adds the libraries and tools they are measured against
# Each purpose includes run; without one, all of them. --list prints the packages instead,
# one a line, and installs nothing.
# Usage: scripts/install-deps.sh [--list] [run|test|bench]...
set -eu

# The compiler, Qt with its web engine, zlib and ISA-L; rsvg-convert and help2man make the
# icons and the manual pages at build time; dpkg-dev and file let the Debian package's library
# scan find the programs; then what Qt loads at run time, and a Song/Ming style font for the
# Chinese text.
RUN="
build-essential cmake pkg-config
qt6-base-dev qt6-base-dev-tools qt6-base-private-dev libgl-dev
qt6-webengine-dev qt6-webengine-dev-tools
zlib1g-dev libisal-dev
librsvg2-bin help2man dpkg-dev file
qt6-qpa-plugins libqt6svg6 qt6-image-formats-plugins libqt6webenginecore6-bin qt6-translations-l10n
fonts-arphic-uming
"

# libpng, which the reader's tests compare it with; /usr/bin/time; the checkers of the
# installed tree; a virtual display with a window manager and its remote controls.
TEST="
libpng-dev time
desktop-file-utils appstream
xvfb xauth xdotool openbox wmctrl x11-utils
clang libclang-rt-14-dev
g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev wine64
"

# The PNG reader against libpng, libspng and stb_image, on pictures that ImageMagick and Python
# write; the programs against the system's tools under hyperfine and /usr/bin/time
# (rsvg-convert is in RUN); the render mode against headless Chromium's screenshot; the window
# on a virtual display.
BENCH="
libpng-dev libspng-dev libstb-dev
hyperfine time python3 imagemagick chromium
xvfb xauth xdotool openbox
"

list=false
if [ "${1:-}" = --list ]; then
    list=true
    shift
fi
[ $# -gt 0 ] || set -- run test bench

packages=$RUN
for purpose in "$@"; do
    case $purpose in
        run) ;;
        test) packages="$packages $TEST" ;;
        bench) packages="$packages $BENCH" ;;
        *) echo "usage: $0 [--list] [run|test|bench]..." >&2; exit 2 ;;
    esac
done
# shellcheck disable=SC2086
packages=$(printf '%s\n' $packages | sort -u)

if $list; then
    echo "$packages"
    exit 0
fi

missing=""
for p in $packages; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done

[ -z "$missing" ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
        SUDO="sudo"
    else
        echo "These packages are missing:$missing" >&2
        echo "Install them as root, then run make again:" >&2
        echo "  sudo apt-get update && sudo apt-get install -y$missing" >&2
        exit 1
    fi
else
    SUDO=""
fi

echo "Installing:$missing"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
# shellcheck disable=SC2086
$SUDO apt-get install -y -q --no-install-recommends $missing
