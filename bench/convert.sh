#!/bin/sh
# quorvia-convert's own start-up and a 1 MB wrap on tmpfs, in interleaved rounds against
# coreutils base64 (--version; -w 76 to a file in the same folder) and, for the wrap, the copy
# floor: `cat` of a file of the document's size. Usage: bench/convert.sh BUILD_DIR
# (ROUNDS, default 201)
set -eu

build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
tool=$(realpath "$build/bin/quorvia-convert")
[ -d /dev/shm ] && [ -w /dev/shm ] || { echo "convert.sh: no writable tmpfs at /dev/shm" >&2; exit 1; }
work=$(mktemp -d /dev/shm/bench-convert.XXXXXX)
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM HUP PIPE # the EXIT trap then cleans up

# A 1 MB file with a valid PNG header.
"$here/fake-png.py" "$work/in.png" 1000000 500 500

cd "$work"
"$tool" in.png >/dev/null
head -c "$(stat -c %s in.png_.svg)" /dev/urandom >document-sized
rounds=${ROUNDS:-201}
"$here/interleave.py" --title "start-up" --rounds "$rounds" --warmup 20 \
    --run "quorvia-convert --version" "$tool --version" \
    --run "base64 --version" "base64 --version" \
    --ratio "quorvia-convert --version / base64 --version <= 1.15" || failed=1
"$here/interleave.py" --title "wrap 1 MB on tmpfs" --rounds "$rounds" --warmup 20 \
    --run quorvia-convert "$tool in.png" \
    --run "base64 -w 76" "base64 -w 76 in.png > out.b64" \
    --run "cat (copy floor)" "cat document-sized > copy.out" \
    --ratio "quorvia-convert / base64 -w 76 <= 0.95" \
    --ratio "quorvia-convert / cat (copy floor) <= 1.5" || failed=1
exit "${failed:-0}"
