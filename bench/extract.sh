#!/bin/sh
# --extract of a 64 MB picture's document on tmpfs, in interleaved rounds against its floors:
# `cat` of as many bytes as it writes (the picture), the document read and the picture's size
# written through user space with no decoding (bench_copy_floor), and coreutils base64 -d on
# the bare payload (the same Base64 text in lines of 76). Then the peak memory of each.
# Usage: bench/extract.sh BUILD_DIR   (ROUNDS, default 15)
set -eu

build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
tool=$(realpath "$build/bin/quorvia-convert")
floor=$(realpath "$build/bin/bench_copy_floor")
[ -d /dev/shm ] && [ -w /dev/shm ] || { echo "extract.sh: no writable tmpfs at /dev/shm" >&2; exit 1; }
work=$(mktemp -d /dev/shm/bench-extract.XXXXXX)
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM HUP PIPE # the EXIT trap then cleans up

"$here/fake-png.py" "$work/in.png" 64000000 4000 4000

cd "$work"
"$tool" in.png >/dev/null
base64 -w 76 in.png >payload.b64
"$here/interleave.py" --title "extract 64 MB on tmpfs" --rounds "${ROUNDS:-15}" --warmup 2 \
    --run quorvia-convert "$tool --extract in.png_.svg" \
    --run "cat (copy floor)" "cat in.png > copy.out" \
    --run "read-write floor" "$floor in.png_.svg floor.out 64000000" \
    --run "base64 -d" "base64 -d payload.b64 > out.png" \
    --ratio "quorvia-convert / cat (copy floor) <= 2.4" \
    --ratio "quorvia-convert / read-write floor <= 2.0" \
    --ratio "quorvia-convert / base64 -d <= 0.45" || failed=1
cmp -s in.png in.png_.svg_.png || { echo "extracted picture differs" >&2; exit 1; }

# Peak resident memory of each program itself, in KB (no shell in between).
/usr/bin/time -f %M -o ours.rss "$tool" --extract in.png_.svg >/dev/null
/usr/bin/time -f %M -o theirs.rss base64 -d payload.b64 >out.png
ours_kb=$(tail -n 1 ours.rss)
echo "peak RSS: quorvia-convert $((ours_kb / 1024)) MB (target < 16), base64 -d $(($(tail -n 1 theirs.rss) / 1024)) MB"
[ "$ours_kb" -lt 16384 ] || failed=1
exit "${failed:-0}"
