#!/bin/sh
# Builds the Debian package into a folder of its own and checks its name, its control
# fields, its declared dependencies and its contents.
set -eu
build=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
# The plugin path compiled into the window, relative to its folder (a Qt string: UTF-16).
plugin_path() { { strings -a "$1"; strings -a -e l "$1"; } | grep -m 1 -o '/[A-Za-z0-9_./-]*/webview\.so$'; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/out" >"$tmp/cpack.log" 2>&1 \
    || { cat "$tmp/cpack.log" >&2; fail "cpack -G DEB"; }
deb=$tmp/out/quorvia_1.01_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { ls "$tmp/out" >&2; fail "no $(basename "$deb")"; }

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = quorvia ] || fail "Package is $(field Package)"
[ "$(field Version)" = 1.01 ] || fail "Version is $(field Version)"
[ "$(field Section)" = graphics ] || fail "Section is $(field Section)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
field Description | grep -q 'PNG' || fail "Description does not say what it is"

# Depends holds what the library scan found (with versions) and what Qt loads at run time.
depends=$(field Depends | tr ',' '\n' | sed 's/^ *//; s/ *(.*//')
for p in libc6 libqt6core6 libqt6widgets6 \
         qt6-qpa-plugins libqt6svg6 libqt6webenginewidgets6 libqt6webenginecore6-bin fonts-arphic-uming; do
    echo "$depends" | grep -q -x "$p" || fail "Depends lacks $p: $(field Depends)"
done
field Depends | grep -q 'libqt6widgets6 (>=' || fail "no versioned dependency from the library scan"
field Depends | grep -q 'qt6-base-abi (= 6\.' || fail "Depends lacks the exact Qt the window was built against: $(field Depends)"

dpkg-deb -c "$deb" | awk '{print $NF}' >"$tmp/contents"
for f in ./usr/bin/quorvia ./usr/bin/quorvia-convert \
         ./usr/share/applications/org.quorvia.Quorvia.desktop \
         ./usr/share/metainfo/org.quorvia.Quorvia.metainfo.xml \
         ./usr/share/icons/hicolor/scalable/apps/org.quorvia.Quorvia.svg \
         ./usr/share/icons/hicolor/48x48/apps/org.quorvia.Quorvia.png \
         ./usr/share/icons/hicolor/256x256/apps/org.quorvia.Quorvia.png \
         ./usr/share/man/man1/quorvia-convert.1.gz \
         ./usr/share/man/man1/quorvia.1.gz; do
    grep -q -x -F "$f" "$tmp/contents" || fail "package lacks $f"
done
outside=$(grep -v -e '^\./$' -e '^\./usr/' "$tmp/contents" || true)
[ -z "$outside" ] || fail "files outside /usr: $outside"

# The packaged programs are stripped and run straight out of the package.
dpkg-deb -x "$deb" "$tmp/root"
for program in quorvia quorvia-convert; do
    file -b "$tmp/root/usr/bin/$program" | grep -q ', stripped' || fail "$program is not stripped"
done
plugin=$(plugin_path "$tmp/root/usr/bin/quorvia")
[ -f "$tmp/root/usr/bin$plugin" ] || fail "package lacks the web view plugin at usr/bin$plugin"
"$tmp/root/usr/bin/quorvia-convert" --version | grep -q '1\.01' || fail "packaged quorvia-convert does not run"

echo "package OK: $(basename "$deb")"
