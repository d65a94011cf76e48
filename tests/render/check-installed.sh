#!/bin/sh
# The render mode from an installed tree, with no display: the tool finds its render program
# beside the web view plugin by the installed relative path, and the picture comes out.
set -eu
build=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
cmake --install "$build" --prefix "$tmp/usr" >"$tmp/install.log" || { cat "$tmp/install.log" >&2; fail "cmake --install"; }
[ -x "$tmp/usr/lib/quorvia/quorvia-render" ] || [ -n "$(find "$tmp/usr/lib" -path '*/quorvia/quorvia-render' -perm -u+x)" ] \
    || fail "quorvia-render is not installed beside the web view plugin"
printf '<svg xmlns="http://www.w3.org/2000/svg" width="12" height="8"><rect width="12" height="8" fill="red"/></svg>\n' >"$tmp/a.svg"
out=$(cd "$tmp" && env -u DISPLAY -u WAYLAND_DISPLAY "$tmp/usr/bin/quorvia-convert" --render --scale 2 a.svg) \
    || fail "installed quorvia-convert --render failed"
[ "$out" = "a.svg_24x16.png" ] || fail "printed '$out'"
file "$tmp/a.svg_24x16.png" | grep -q 'PNG image data, 24 x 16' || fail "no 24 x 16 PNG written"
# The manual page describes the render mode (help2man made it from --help).
zcat "$tmp/usr/share/man/man1/quorvia-convert.1.gz" | grep -q -- 'render' || fail "the manual page lacks --render"
echo ok
