#!/bin/sh
# Peak memory of the window with a large picture browsed, against the same window with the browse
# dialog opened and cancelled (the window's own base), side by side in one run. The picture is
# chosen through the real dialog, as a user does, and scrolled once shown.
# Usage: bench/window-memory.sh BUILD_FOLDER   (SIDE=20000 sets the picture's width and height)
set -eu
build=$(cd "${1:-build}" && pwd)
side=${SIDE:-20000}

if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$build"
fi

[ -x "$build/bin/quorvia" ] || { echo "missing $build/bin/quorvia: build first" >&2; exit 1; }
for tool in openbox xdotool python3; do
    command -v "$tool" >/dev/null || { echo "$tool is missing: run scripts/install-deps.sh" >&2; exit 1; }
done

work=$(mktemp -d)
wm=
program=
finish() {
    [ -z "$program" ] || kill "$program" 2>/dev/null || true
    [ -z "$wm" ] || kill "$wm" 2>/dev/null || true
    rm -rf "$work"
}
trap finish EXIT
# A runtime folder and a home of its own: no running copy is met and nothing of the user's is read.
mkdir -m 700 "$work/runtime" "$work/home"
export XDG_RUNTIME_DIR="$work/runtime" HOME="$work/home"
unset XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME

# An RGB picture of a few hundred distinct rows, compressed quickly.
python3 - "$work/large.png" "$side" <<'PY'
import struct, sys, zlib
out, side = sys.argv[1], int(sys.argv[2])
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
rows = [b"\0" + bytes((x * 7 + y * 3) & 255 for x in range(side * 3)) for y in range(251)]
packer = zlib.compressobj(1)
with open(out, "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 2, 0, 0, 0)))
    for y in range(side):
        data = packer.compress(rows[y % len(rows)])
        if data:
            f.write(chunk(b"IDAT", data))
    f.write(chunk(b"IDAT", packer.flush()) + chunk(b"IEND", b""))
PY

openbox >/dev/null 2>&1 &
wm=$!
sleep 0.5

kib() { sed -n "s/^$2:[[:space:]]*\([0-9]*\) kB$/\1/p" "/proc/$1/status"; }

# Waits until the resident size has not grown for a second.
settle() {
    last=-1
    for _ in $(seq 240); do
        now=$(kib "$1" VmRSS)
        [ "$now" -le "$last" ] && return 0
        last=$now
        sleep 1
    done
    echo "the window did not settle" >&2
    exit 1
}

# Starts the window, opens the browse dialog and gives it PATH, or cancels it when PATH is empty;
# prints the peak resident size in KiB.
peak() {
    "$build/bin/quorvia" &
    program=$!
    window=$(xdotool search --sync --onlyvisible --pid "$program" | head -n 1)
    xdotool windowactivate --sync "$window"
    sleep 0.5
    # The first focus is on the first button; four tabs lead to the browse button.
    xdotool key --delay 50 Tab Tab Tab Tab space
    for _ in $(seq 100); do
        [ "$(xdotool getactivewindow)" != "$window" ] && break
        sleep 0.1
    done
    sleep 0.5
    if [ -n "$1" ]; then
        xdotool type --delay 2 "$1"
        xdotool key Return
    else
        xdotool key Escape
    fi
    settle "$program"
    # Browsed: the preview scrolled down and right with the wheel.
    eval "$(xdotool getwindowgeometry --shell "$window")"
    xdotool mousemove --window "$window" $((WIDTH / 2)) $((HEIGHT / 2))
    xdotool click --repeat 10 --delay 20 5
    xdotool keydown shift click --repeat 10 --delay 20 5 keyup shift
    sleep 1
    settle "$program"
    kib "$program" VmHWM
    [ -z "${SCREENSHOT:-}" ] || [ -z "$1" ] || import -window root "$SCREENSHOT"
    kill "$program"
    wait "$program" 2>/dev/null || true
    program=
}

base=$(peak "")
large=$(peak "$work/large.png")
python3 - "$base" "$large" "$side" <<'PY'
import sys
base, large, side = int(sys.argv[1]) * 1024, int(sys.argv[2]) * 1024, int(sys.argv[3])
picture = side * side * 4  # the preview's 32-bit pixels
print("window peak memory: base %.0f MB, with a %dx%d picture %.0f MB; picture %.0f MB" %
      (base / 1e6, side, side, large / 1e6, picture / 1e6))
print("(peak - base) / picture = %.3f (target <= 1.15)" % ((large - base) / picture))
PY
