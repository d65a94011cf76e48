#!/bin/sh
# Wrapping a 64 MB file on tmpfs, file to file, in interleaved rounds against its floors: `cat` of
# a file of the document's size (the copy floor, the target's anchor), the same bytes read and
# written through user space with no encoding (bench_copy_floor), and coreutils base64 -w 76.
# Then the peak memory of each. Usage: bench/wrap.sh BUILD_DIR   (ROUNDS, default 15)
set -eu

build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
tool=$(realpath "$build/bin/quorvia-convert")
floor=$(realpath "$build/bin/bench_copy_floor")
[ -d /dev/shm ] && [ -w /dev/shm ] || { echo "wrap.sh: no writable tmpfs at /dev/shm" >&2; exit 1; }
work=$(mktemp -d /dev/shm/bench-wrap.XXXXXX)
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM HUP PIPE # the EXIT trap then cleans up

# A 64 MB file with a valid PNG header (the tool reads width and height there).
"$here/fake-png.py" "$work/in.png" 64000000 4000 4000

cd "$work"
"$tool" in.png >/dev/null
size=$(stat -c %s in.png_.svg)
head -c "$size" /dev/urandom >document-sized
"$here/interleave.py" --title "wrap 64 MB on tmpfs" --rounds "${ROUNDS:-15}" --warmup 2 \
    --run quorvia-convert "$tool in.png" \
    --run "cat (copy floor)" "cat document-sized > copy.out" \
    --run "read-write floor" "$floor in.png floor.out $size" \
    --run "base64 -w 76" "base64 -w 76 in.png > out.b64" \
    --ratio "quorvia-convert / cat (copy floor) <= 1.10" \
    --ratio "quorvia-convert / read-write floor <= 0.80" \
    --ratio "quorvia-convert / base64 -w 76 <= 0.50" || failed=1

# Peak resident memory of each program itself, in KB (no shell in between).
/usr/bin/time -f %M -o ours.rss "$tool" in.png >/dev/null
/usr/bin/time -f %M -o theirs.rss base64 -w 76 in.png >out.b64
ours_kb=$(tail -n 1 ours.rss)
echo "peak RSS: quorvia-convert $((ours_kb / 1024)) MB (target < 16), base64 $(($(tail -n 1 theirs.rss) / 1024)) MB"
[ "$ours_kb" -lt 16384 ] || failed=1
exit "${failed:-0}"
