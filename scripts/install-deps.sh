#!/bin/sh
# Installs every Debian package that building, testing and benchmarking need.
# Does nothing when all of them are present.
set -eu

PACKAGES="
build-essential cmake pkg-config
qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libqt6svg6 qt6-image-formats-plugins
qt6-webengine-dev qt6-webengine-dev-tools libqt6webenginecore6-bin qt6-base-private-dev
libgl-dev qt6-translations-l10n
zlib1g-dev libisal-dev
libpng-dev libspng-dev libstb-dev libbenchmark-dev hyperfine time imagemagick python3
clang libclang-rt-14-dev
xvfb xauth xdotool openbox wmctrl x11-utils
fonts-arphic-uming
librsvg2-bin desktop-file-utils appstream help2man
dpkg-dev file
python3
g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev wine64
"

missing=""
for p in $PACKAGES; do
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
