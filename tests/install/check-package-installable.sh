#!/bin/sh
# Asks apt, in simulation only, whether the package installs on this system: every
# declared dependency must name a real Debian package that apt can resolve.
set -eu
build=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Without package lists apt knows no candidates, so there is nothing to ask it.
if [ -z "$(apt-cache policy fonts-arphic-uming 2>/dev/null | grep 'Candidate: [0-9]')" ]; then
    echo "apt has no package lists here; skipped"
    exit 77
fi

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/out" >"$tmp/cpack.log" 2>&1 \
    || { cat "$tmp/cpack.log" >&2; exit 1; }
deb=$(ls "$tmp"/out/quorvia_*.deb)
apt-get install --simulate --no-install-recommends "$deb" >"$tmp/apt.log" 2>&1 \
    || { cat "$tmp/apt.log" >&2; echo "FAIL: apt cannot install the package" >&2; exit 1; }
grep -q '^Inst quorvia ' "$tmp/apt.log" || { cat "$tmp/apt.log" >&2; echo "FAIL: apt would not install quorvia" >&2; exit 1; }
echo "apt would install $(basename "$deb")"
