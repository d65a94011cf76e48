#!/bin/sh
# Installs the build into a fresh prefix and checks the tree a desktop user gets:
# the programs, the web view plugin, the menu entry, the icons, the AppStream data and
# the manual page, each where the desktop finds it and each valid.
set -eu
build=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/usr
id=org.quorvia.Quorvia

fail() { echo "FAIL: $*" >&2; exit 1; }
# The plugin path compiled into the window, relative to its folder (a Qt string: UTF-16).
plugin_path() { { strings -a "$1"; strings -a -e l "$1"; } | grep -m 1 -o '/[A-Za-z0-9_./-]*/webview\.so$'; }
need() { [ -f "$prefix/$1" ] || fail "$1 is not installed"; }

cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" || { cat "$tmp/install.log" >&2; fail "cmake --install"; }

# Exactly the two programs go into bin, and they run from the installed place.
for program in quorvia quorvia-convert; do
    need bin/$program
    [ -x "$prefix/bin/$program" ] || fail "bin/$program is not executable"
done
extra=$(ls "$prefix/bin" | grep -v -x -e quorvia -e quorvia-convert || true)
[ -z "$extra" ] || fail "unexpected programs in bin: $extra"
"$prefix/bin/quorvia-convert" --version | grep -q '1\.01' || fail "installed quorvia-convert --version lacks 1.01"

# The window loads its web view from a path relative to its own folder: that path must lead
# to the installed plugin.
plugin=$(plugin_path "$prefix/bin/quorvia")
[ -n "$plugin" ] || fail "bin/quorvia names no web view plugin"
[ -f "$prefix/bin$plugin" ] || fail "web view plugin not installed at bin$plugin"

# Nothing meant for building against Quorvia: no headers, static libraries or CMake files.
leftovers=$(find "$prefix" \( -name '*.h' -o -name '*.a' -o -name '*.cmake' \) -print)
[ -z "$leftovers" ] || fail "development files installed: $leftovers"

need share/applications/$id.desktop
desktop-file-validate "$prefix/share/applications/$id.desktop" || fail "desktop-file-validate"
grep -q -x 'Exec=quorvia' "$prefix/share/applications/$id.desktop" || fail "Exec is not the bare program"
grep -q -x "Icon=$id" "$prefix/share/applications/$id.desktop" || fail "Icon is not $id"

need share/metainfo/$id.metainfo.xml
appstreamcli validate --no-net "$prefix/share/metainfo/$id.metainfo.xml" || fail "appstreamcli validate"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$prefix/share/metainfo/$id.metainfo.xml" \
    || fail "metainfo does not launch $id.desktop"
grep -q '<release version="1.01"' "$prefix/share/metainfo/$id.metainfo.xml" || fail "metainfo lacks release 1.01"

# Each PNG icon is really a picture of its nominal size, not a copy of one size.
for size in 16 24 32 48 64 128 256; do
    icon=share/icons/hicolor/${size}x${size}/apps/$id.png
    need "$icon"
    file -b "$prefix/$icon" | grep -q "^PNG image data, $size x $size," || fail "$icon is not a ${size}x${size} PNG"
done
need share/icons/hicolor/scalable/apps/$id.svg
cmp -s "$prefix/share/icons/hicolor/scalable/apps/$id.svg" "$(dirname "$0")/../../ui/icons/quorvia.svg" \
    || fail "scalable icon differs from ui/icons/quorvia.svg"

need share/man/man1/quorvia-convert.1.gz
page=$tmp/quorvia-convert.1
gzip -dc "$prefix/share/man/man1/quorvia-convert.1.gz" >"$page" || fail "manual page is not gzip data"
grep -q '^\.TH QUORVIA-CONVERT "1"' "$page" || fail "manual page has no section 1 title line"
grep -q '1\.01' "$page" || fail "manual page lacks the version"
grep -q -F '\-\-version' "$page" || fail "manual page lacks the options"
need share/man/man1/quorvia.1.gz
window_page=$tmp/quorvia.1
gzip -dc "$prefix/share/man/man1/quorvia.1.gz" >"$window_page" || fail "window's manual page is not gzip data"
grep -q '^\.TH QUORVIA "1"' "$window_page" || fail "window's manual page has no section 1 title line"
grep -q -F '"quorvia 1.01"' "$window_page" || fail "window's manual page lacks the version"
if command -v man >/dev/null 2>&1; then
    man -l "$page" >/dev/null 2>"$tmp/man.err" || fail "man cannot format the page"
    man -l "$window_page" >/dev/null 2>"$tmp/man.err" || fail "man cannot format the window's page"
fi

# The desktop file, its icon and the AppStream component must agree as a whole.
appstreamcli validate-tree --no-net "$prefix" || fail "appstreamcli validate-tree"

echo "installed tree OK"
